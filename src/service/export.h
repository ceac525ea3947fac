// Kept for the fuzz targets, which include the export's file names by this
// path; the code includes service/export/export.h and file_names.h.
#pragma once

#include "service/export/export.h"
#include "service/export/file_names.h"
