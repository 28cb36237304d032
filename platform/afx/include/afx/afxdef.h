#pragma once
// Linkage of the framework layer's classes and functions.

#include <windows.h>

#ifdef SNARV_AFX_BUILDING
#define AFX_API __declspec(dllexport)
#else
#define AFX_API __declspec(dllimport)
#endif
