# The assistant page's fifteen files, in the order of the bundle's resource
# list (BinaryData). Each is served under its own file name, so the names are
# the page's addresses. All are built by the target oq_assistant_web into
# ${OQ_ASSISTANT_WEB_OUT} (assistant/web/CMakeLists.txt).
set(OQ_ASSISTANT_PAGE_FILES
  ${OQ_ASSISTANT_WEB_OUT}/oq-faceplate.classic.js
  ${OQ_ASSISTANT_WEB_OUT}/app-backend.js
  ${OQ_ASSISTANT_WEB_OUT}/app-generate.js
  ${OQ_ASSISTANT_WEB_OUT}/app.css
  ${OQ_ASSISTANT_WEB_OUT}/app.js
  ${OQ_ASSISTANT_WEB_OUT}/index.html
  ${OQ_ASSISTANT_WEB_OUT}/instrument-serif-italic.woff2
  ${OQ_ASSISTANT_WEB_OUT}/instrument-serif.woff2
  ${OQ_ASSISTANT_WEB_OUT}/logo-full.png
  ${OQ_ASSISTANT_WEB_OUT}/logo-mark.png
  ${OQ_ASSISTANT_WEB_OUT}/main.js
  ${OQ_ASSISTANT_WEB_OUT}/manrope.woff2
  ${OQ_ASSISTANT_WEB_OUT}/oq-api.js
  ${OQ_ASSISTANT_WEB_OUT}/oq-host.js
  ${OQ_ASSISTANT_WEB_OUT}/oq-orb.js)
