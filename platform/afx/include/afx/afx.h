#pragma once
// The framework layer in one include.

#include <afx/afxdef.h>
#include <afx/afxformat.h>
#include <afx/afxgeom.h>
#include <afx/afxmodule.h>
#include <afx/afxobj.h>
#include <afx/afxstr.h>
#include <afx/afxmsg.h>
#include <afx/afxtracker.h>
#include <afx/afxwnd.h>
#include <afx/afxframe.h>
#include <afx/afxapp.h>
#include <afx/afxdlg.h>
#include <afx/afxctl.h>
#include <afx/afxtemplate.h>
#include <afx/afxseams.h>
