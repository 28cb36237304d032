#pragma once
// Linkage of the utility library "tbqutl.dll".

#include <windows.h>

#ifdef SNARV_TBQUTL_BUILDING
#define TBQUTL_API __declspec(dllexport)
#else
#define TBQUTL_API __declspec(dllimport)
#endif
