# SPDX-License-Identifier: MIT
# The fuzz targets, one per parser of outside data (see fuzz_entries.cpp).
set(NUV_FUZZ_TARGETS envelope version accounts cookies environment settings readmarks aes text
    httpbody touchscript)
# the INI reader against QSettings("gbk"), the INI writer read back by both
list(APPEND NUV_FUZZ_TARGETS inireader iniwriter)
