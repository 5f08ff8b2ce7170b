#include "analysis_report.h"

bool write_analysis_html(const char*, const analysis_report&) { return false; }
