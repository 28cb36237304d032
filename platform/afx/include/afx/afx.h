#pragma once
// The framework layer in one include.

#include <afx/afxdef.h>
#include <afx/afxformat.h>
#include <afx/afxgeom.h>
#include <afx/afxmodule.h>
#include <afx/afxstr.h>
#include <afx/afxtracker.h>
#include <afx/afxwnd.h>
