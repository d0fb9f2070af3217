// Reserved for the assistant's web app: served under this name, not loaded by the
// window's placeholder page.
