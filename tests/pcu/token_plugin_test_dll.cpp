// A token plug-in for the tests, built twice. Variant 1 declares "KOLVSERVICETAG" (already
// built in) and "PlugInSeventy" (ids 27 and 70) and serves 25, 27, 70 and a long value for 72;
// variant 2 has no "GetTokenIDs" and serves 25 and 26.

#include <cstring>

namespace {

int Serve(const char* text, char* value, int* valueLength) {
    const int length = static_cast<int>(std::strlen(text));
    if (value && *valueLength > 0) {
        const int n = length < *valueLength ? length : *valueLength;
        std::memcpy(value, text, n);
    }
    *valueLength = length;
    return 1;
}

}  // namespace

extern "C" {

#if PLUGIN_VARIANT == 1
__declspec(dllexport) int GetTokenIDs(char* names, int* namesLength, int* ids, int* count) {
    static const char kNames[] = "KOLVSERVICETAG||PlugInSeventy|ExtraWithoutId";
    static const int kIds[] = {27, 70};
    if (!names || !ids) {
        *namesLength = static_cast<int>(sizeof kNames - 1);
        *count = 2;
        return 1;
    }
    if (*namesLength < static_cast<int>(sizeof kNames - 1) || *count < 2) return 0;
    std::memcpy(names, kNames, sizeof kNames - 1);
    std::memcpy(ids, kIds, sizeof kIds);
    return 1;
}
#endif

__declspec(dllexport) int GetTokenValue(const char* productId, int tokenId, char* value, int* valueLength) {
#if PLUGIN_VARIANT == 1
    switch (tokenId) {
    case 25: return Serve("first-25", value, valueLength);
    case 27: return Serve("tag", value, valueLength);
    case 70: return Serve(productId, value, valueLength);  // echoes what the host passes on
    case 72: {
        // Reports a short length first, then more than was asked for: the host cuts it.
        if (*valueLength == 0) {
            *valueLength = 3;
            return 1;
        }
        return Serve("abcdef", value, valueLength);
    }
    }
#else
    (void)productId;
    switch (tokenId) {
    case 25: return Serve("second-25", value, valueLength);
    case 26: return Serve("product-26", value, valueLength);
    }
#endif
    return 0;
}

}  // extern "C"
