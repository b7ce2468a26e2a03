# The build date in Orvalix_Version(): the day of SOURCE_DATE_EPOCH (seconds since 1970, UTC) when
# it is set, so that two builds of one source give the same library; else today. Run with -P it
# prints the date.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '$ENV{SOURCE_DATE_EPOCH}'")
endif()
string(TIMESTAMP ORVALIX_BUILD_DATE "%Y%m%d" UTC)
if(CMAKE_SCRIPT_MODE_FILE)
  message("${ORVALIX_BUILD_DATE}")
endif()
