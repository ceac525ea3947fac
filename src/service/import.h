// Kept for the fuzz targets, which include the import's dashboard bodies by
// this path; the code includes service/content/dashboard_body.h.
#pragma once

#include "service/content/dashboard_body.h"
