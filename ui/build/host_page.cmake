# Writes the host page with the website address filled in.
# Usage: cmake -DIN=host.html -DOUT=out/host.html -DWEBSITE=https://... -P host_page.cmake
# The address was checked when the build was configured; the placeholder
# must appear, and nothing else in the page is touched (the nonce
# placeholders stay for the bridge to fill per answer).
file(READ "${IN}" page)
string(FIND "${page}" "@OQ_WEBSITE_URL@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "host_page: ${IN} has no @OQ_WEBSITE_URL@ placeholder")
endif()
string(REPLACE "@OQ_WEBSITE_URL@" "${WEBSITE}" page "${page}")
file(WRITE "${OUT}" "${page}")
