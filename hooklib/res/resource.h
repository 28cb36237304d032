#pragma once
// Resources of the selection hook library.

#define IDC_SELECT_START 129   // no selection shown: press to start one
#define IDC_SELECT_OUTSIDE 137 // box mode, outside the box: press to start over
#define IDC_SELECT_INSIDE 138  // box mode, inside the box: click to take the selection
#define IDC_SELECT_VERTEX 141  // box mode, on a freehand vertex: drag it
#define IDC_SELECT_CLOSE 142   // drawing a polygon, on its first vertex: click to close it
