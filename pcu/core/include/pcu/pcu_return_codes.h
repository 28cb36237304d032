#pragma once
// The product-communication library's result codes, shared by the front object, the product
// cores and the message, user-interface and content parts.

enum ePCU_FUNCTIONS_RETURN : int {
    ePCU_FAILURE = -1,
    ePCU_SUCCESS = 0,
    ePCU_NOT_INITIALIZED = 1,
    ePCU_AGREEMENT_FILE_MISSING = 2,
    ePCU_REFUSED = 6,            // refused after a warning, cancelled, or a job started without waiting
    ePCU_NO_CORE_FOR_KEY = 19,
    ePCU_OFFLINE = 21,           // offline or no input
    ePCU_EMPTY_URL = 22,
    ePCU_SYSTEM_ERROR = 23,
    ePCU_BUFFER_TOO_SMALL = 27,  // the needed length is returned
    ePCU_QELM_EXIT_1 = 37,       // the download manager's exit code was 1
    ePCU_NOT_XML = 46,
    ePCU_NO_DATA = 47,
};
