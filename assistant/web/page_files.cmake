# The assistant page's fifteen files, in the order of the bundle's resource
# list (BinaryData). Each is served under its own file name, so the names are
# the page's addresses: the web app replaces these files (or points an entry
# at a file the build makes), never the names. Until then index.html is a
# small page of ours, the files it does not load are empty placeholders, and
# the faceplate script is the one ui/ assembles.
set(OQ_ASSISTANT_PAGE_FILES
  ${OQ_FACEPLATE_SCRIPT}                                  # oq-faceplate.classic.js
  ${CMAKE_CURRENT_LIST_DIR}/app-backend.js
  ${CMAKE_CURRENT_LIST_DIR}/app-generate.js
  ${CMAKE_CURRENT_LIST_DIR}/app.css
  ${CMAKE_CURRENT_LIST_DIR}/app.js
  ${CMAKE_CURRENT_LIST_DIR}/index.html
  ${CMAKE_CURRENT_LIST_DIR}/instrument-serif-italic.woff2
  ${CMAKE_CURRENT_LIST_DIR}/instrument-serif.woff2
  ${CMAKE_CURRENT_LIST_DIR}/logo-full.png
  ${CMAKE_CURRENT_LIST_DIR}/logo-mark.png
  ${CMAKE_CURRENT_LIST_DIR}/main.js
  ${CMAKE_CURRENT_LIST_DIR}/manrope.woff2
  ${CMAKE_CURRENT_LIST_DIR}/oq-api.js
  ${CMAKE_CURRENT_LIST_DIR}/oq-host.js
  ${CMAKE_CURRENT_LIST_DIR}/oq-orb.js)
