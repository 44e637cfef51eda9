# SPDX-License-Identifier: MIT
# The fuzz targets, one per parser of outside data (see fuzz_entries.cpp).
set(NUV_FUZZ_TARGETS envelope version accounts cookies environment settings readmarks aes text
    httpbody touchscript)
