/* --- The session project and uploads --- */

// The account project of this session, created by the first run that needs
// it; callers that come while it is being created wait for that creation.
function ensureProject() {
  if (state.projectId) return Promise.resolve(state.projectId);
  if (projectCreation) return projectCreation;
  const epoch = coreEpoch;
  const host = (state.ctx.host && state.ctx.host !== "Detecting host…" && state.ctx.host) || "Plugin";
  const track = (state.ctx.track && state.ctx.track.name) || "This track";
  const creation = OQ.projects.create(`${host} · ${track}`).then((project) => {
    const id = project && project.id;
    if (!id) throw new Error("That didn’t work");
    if (epoch === coreEpoch) {
      state.projectId = String(id);
      state.sessionName = typeof project.name === "string" ? project.name : "";
      saveSession();
    }
    return String(id);
  });
  projectCreation = creation;
  const forget = () => {
    if (projectCreation === creation) projectCreation = null;
  };
  creation.then(forget, forget);
  return creation;
}

async function fileIdOf(asset) {
  if (!asset) throw new Error("Nothing selected");
  if (asset.fileId) return asset.fileId;
  if (asset.path) return uploadSessionItem(asset);
  throw new Error(`${asset.name || "This file"} isn’t in your library yet`);
}

// Uploads a local session item once; resolves with its library file id.
function uploadSessionItem(asset) {
  const a = asset;
  if (!a) return Promise.reject(new Error("Nothing selected"));
  if (a.fileId || a.uploadPromise || !a.path) return a.uploadPromise || Promise.resolve(a.fileId);
  if (Number(a.size) > UPLOAD_MAX_BYTES) {
    a.uploadError = "Too large to upload from the plugin (95 MB max)";
    renderSessionList();
    return Promise.reject(new Error(a.uploadError));
  }
  a.uploading = true;
  a.uploadError = null;
  renderSessionList();
  const run = (async () => {
    const projectId = await ensureProject();
    const metadataJson = Number(a.dur) > 0 ? { duration_ms: Math.round(Number(a.dur) * 1000) } : undefined;
    const item = await OQ.library.upload(a.path, {
      projectId,
      tags: ["orquilo-plugin", a.source === "capture" ? "recorded" : "upload"],
      metadataJson,
    });
    if (!item || !item.id) throw new Error("That didn’t work");
    return item;
  })();
  a.uploadPromise = run.then(
    (item) => {
      a.fileId = String(item.id);
      if (item.blobHash) a.blobHash = String(item.blobHash);
      a.uploading = false;
      a.uploadPromise = null;
      renderSessionList();
      saveSession();
      const wantsKey = a.kind === "audio" && (a.source === "capture" || a.source === "daw" || !state.key);
      if (wantsKey && state.keyState !== "manual" && !a.keyChecked) detectKey(a);
      return a.fileId;
    },
    (e) => {
      a.uploadError = errorSentence(e);
      a.uploading = false;
      a.uploadPromise = null;
      renderSessionList();
      throw e;
    },
  );
  return a.uploadPromise;
}
