#pragma once
// Inside the filter library: lookups over the catalogue of export filters.

#include <rizadu/rizadu.h>

// The compression list of a filter (empty for one without choices or an unknown id).
std::vector<FLTCOMPRESSION> FLTCompressionsOf(int filterId);
// The catalogue entry of a filter id, or null.
const FILTERINFO* FLTFindFilter(int filterId);
