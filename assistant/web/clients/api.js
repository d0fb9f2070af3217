// OQ: the account-service client. Every request goes through the plug-in's
// api_request native (which adds the access token), so the page never holds
// a token and never makes a cross-origin request itself.

// An HTTP failure of the account service; status 0 means no connection.
class ApiError extends Error {
  constructor(status, body) {
    let parsed = body;
    if (typeof body === "string") {
      try {
        const value = JSON.parse(body);
        if (value && typeof value === "object" && !Array.isArray(value)) parsed = value;
      } catch (e) {
        parsed = body;
      }
    }
    const b = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    const shortText = typeof parsed === "string" && parsed.length < 200 ? parsed : "";
    const message =
      [b.friendlyMessage, b.message, b.error, shortText].find((v) => typeof v === "string" && v !== "") ||
      ApiError.statusText(status);
    super(message);
    this.name = "ApiError";
    this.status = Number(status) || 0;
    this.code = (typeof b.code === "string" && b.code) || (typeof b.errorCode === "string" && b.errorCode) || "";
    this.body = b;
  }

  static statusText(status) {
    switch (Number(status) || 0) {
      case 0:
        return "You’re offline. Orquilo will reconnect when your connection is back.";
      case 401:
        return "Sign in to Orquilo to continue.";
      case 404:
        return "That item is no longer available.";
      case 429:
        return "Busy right now — try again in a few seconds.";
      default:
        return "Something went wrong on our side. Try again.";
    }
  }

  get isAuth() {
    return this.status === 401;
  }
  get isBusy() {
    return this.status === 429;
  }
}

// A generation that ended without its output.
class GenerationError extends Error {
  constructor(err) {
    const e = err && typeof err === "object" ? err : {};
    super(
      (typeof e.friendlyMessage === "string" && e.friendlyMessage) ||
        (typeof e.message === "string" && e.message) ||
        "That didn’t work. Try again.",
    );
    this.name = "GenerationError";
    this.code = typeof e.code === "string" ? e.code : "";
    this.detail = err;
  }

  get isCancelled() {
    return this.code.includes("CANCELLED");
  }
}

const OQ = (() => {
  const WORKSPACE = "00000000-0000-0000-0000-000000000000";
  const TOOLS_TTL_MS = 60000;
  const VERSION_ORDER = ["v9", "v8", "v7", "v6", "v5"];
  // follow(): how a task's event stream is kept and when polling takes over.
  const IDLE_MS = 45000;
  const MAX_ATTEMPTS = 12;
  const POLL_ROUNDS = 120;
  const POLL_MS = 10000;
  const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
  const COMPLETED = "GENERATION_STATUS_COMPLETED";

  let offline = false;
  const listeners = { offline: [], auth: [] };
  let toolCache = null; // {list, at}

  function on(event, fn) {
    if (listeners[event]) listeners[event].push(fn);
  }

  function fire(event, ...args) {
    for (const fn of listeners[event].slice()) {
      try {
        fn(...args);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function setOffline(value) {
    if (value === offline) return;
    offline = value;
    fire("offline", value);
  }

  const seg = (id) => encodeURIComponent(String(id));

  async function request(method, path, { query, body, timeoutMs } = {}) {
    const r = (await OQHost.api.request({ method, path, query, body, timeoutMs })) || {};
    const status = Number(r.status) || 0;
    setOffline(status === 0);
    if (status === 401) fire("auth");
    if (r.ok !== true) throw new ApiError(status, r.body);
    return r.body;
  }

  const get = (path, query) => request("GET", path, { query });
  const post = (path, body = {}, query) => request("POST", path, { query, body });

  function mapTools(list) {
    return (Array.isArray(list) ? list : []).map((row) => {
      let schema = null;
      if (typeof row.inputSchemaJson === "string") {
        try {
          schema = JSON.parse(row.inputSchemaJson);
        } catch (e) {
          schema = null;
        }
      }
      return { ...row, schema };
    });
  }

  async function tools(force) {
    if (!force && toolCache && Date.now() - toolCache.at < TOOLS_TTL_MS) return toolCache.list;
    let body;
    try {
      body = await get("/api/v2/tools");
    } catch (e) {
      if (!(e instanceof ApiError) || e.status === 0 || e.status === 401) throw e;
      body = await get("/api/tools");
    }
    const list = mapTools(body && body.tools);
    toolCache = { list, at: Date.now() };
    return list;
  }

  function pickTool(list, operation, version) {
    const rows = (list || []).filter((r) => r && r.operation === operation);
    if (!rows.length) return null;
    if (!version) return rows[0];
    const exact = rows.find((r) => r.model === version);
    if (exact) return exact;
    const at = VERSION_ORDER.indexOf(version);
    for (const v of VERSION_ORDER.slice(at + 1)) {
      const row = rows.find((r) => r.model === v);
      if (row) return row;
    }
    return rows[0];
  }

  const projects = {
    create: async (name) => (await post("/api/projects", { workspaceId: WORKSPACE, name: name || "" })).project,
    get: async (id) => (await get(`/api/projects/${seg(id)}`)).project,
    rename: (id, name) => request("PATCH", `/api/projects/${seg(id)}`, { body: { name } }),
    recent: (limit = 20, cursor) => get("/api/projects/recent", { workspaceId: WORKSPACE, limit, cursor }),
    messages: (id, after) => get(`/api/projects/${seg(id)}/messages`, { afterSequenceNumber: after, pageLimit: 100 }),
    addMessage: async (id, msg) => (await post(`/api/projects/${seg(id)}/messages`, msg)).message,
  };

  const library = {
    list: ({ q, projectId, afterCreatedAt, afterId, pageLimit = 50, tag } = {}) =>
      get("/api/library", { workspaceId: WORKSPACE, q, projectId, afterCreatedAt, afterId, pageLimit, tag }),
    info: (fileId) => get(`/api/library/info/${seg(fileId)}`),
    rename: (fileId, name) => post("/api/library/rename", { fileId, name }),
    remove: (fileId) => post("/api/library/delete", { fileId }),
    streamUrl: async (blobHash) => (await post("/api/library/stream-url/v2", { blobHash, single: true })).url,
    mintUrl: async (blobHash, role = "download_mp3", downloadFilename = "", expirySeconds) =>
      (await post("/api/library/mint-url", { blobHash, role, downloadFilename, expirySeconds })).url,
    // The upload native answers {error} alone when it refused before sending.
    async upload(path, { projectId, tags = [], metadataJson } = {}) {
      const r = (await OQHost.files.upload({ path, workspaceId: WORKSPACE, projectId, tags, metadataJson })) || {};
      if (r.error && r.status === undefined) throw new ApiError(0, { friendlyMessage: r.error });
      const status = Number(r.status) || 0;
      setOffline(status === 0);
      if (r.ok !== true) throw new ApiError(status, r.body);
      return r.body && r.body.item;
    },
  };

  const catalog = {
    voiceModels: (source, scope) => get("/api/voice-models", { source, scope }),
    kindraIdentity: () => get("/api/kindra/identity"),
    kindraPublic: (page = 1, pageSize = 48) => get("/api/kindra/public", { page, page_size: pageSize }),
    kindraByArtist: (artistId, page = 1, pageSize = 48) =>
      get("/api/kindra/byArtist", { artist_id: artistId, page, page_size: pageSize }),
    kindraSearch: (q, page = 1, pageSize = 24) => get("/api/kindra/search", { q, page, page_size: pageSize }),
    kindraModels: (kindraId, page = 1, pageSize = 20) =>
      get("/api/kindra/models", { kindra_ids: kindraId, page, page_size: pageSize }),
  };

  async function generate({ toolId, payload, projectId, messageId, onEvent, onTask } = {}) {
    const body = { toolId, workspaceId: WORKSPACE, projectId, payloadJson: JSON.stringify(payload || {}) };
    if (messageId !== undefined && messageId !== null) body.messageId = messageId;
    const answer = await post("/api/generation", body);
    const taskId = answer && answer.taskId;
    if (onTask) onTask(taskId);
    return follow(taskId, onEvent);
  }

  const cancel = (taskId) => post(`/api/generation/${seg(taskId)}/cancel`, {});

  const parse = (text) => {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (e) {
      return { ok: false };
    }
  };

  // Follows one task to its end: its event stream first (re-opened after
  // silence or a drop, with growing pauses), then polling. It always
  // settles, at the latest with the "taking longer" message.
  function follow(taskId, onEvent) {
    return new Promise((resolve, reject) => {
      let last = "0";
      let attempts = 0;
      let done = false;
      let handle = null;
      let idle = null;
      let polling = false;
      let opening = 0; // counts opens, so a late handle of an old open is closed

      const report = (frame) => {
        if (!onEvent) return;
        try {
          onEvent(frame);
        } catch (e) {
          console.error(e);
        }
      };

      function settle(ok, value) {
        if (done) return;
        done = true;
        clearTimeout(idle);
        idle = null;
        if (handle) handle.close();
        handle = null;
        if (ok) resolve(value);
        else reject(value);
      }

      function armIdle() {
        clearTimeout(idle);
        idle = setTimeout(() => {
          if (done) return;
          closeHandle();
          reconnect();
        }, IDLE_MS);
      }

      function closeHandle() {
        if (handle) handle.close();
        handle = null;
      }

      function open() {
        if (done) return;
        armIdle();
        const mine = ++opening;
        OQHost.api
          .stream(
            { path: `/api/generation/${seg(taskId)}/stream`, query: { after: last } },
            { onEvent: frame, onEnd: ended },
          )
          .then(
            (h) => {
              if (!h) return;
              if (done || mine !== opening) h.close();
              else handle = h;
            },
            (e) => settle(false, e),
          );
      }

      function frame(event, data) {
        if (done) return;
        armIdle();
        if (event === "keepalive") return;
        const p = parse(data);
        if (!p.ok || !p.value || typeof p.value !== "object") return;
        const f = p.value;
        if (f.type) attempts = 0;
        if (event === "error" || (f.error && !f.type)) {
          if (f.retryable) {
            closeHandle();
            reconnect();
          } else {
            settle(false, new GenerationError(f));
          }
          return;
        }
        if (f.seq !== undefined && f.seq !== null) last = String(f.seq);
        if (typeof f.partialOutputJson === "string") {
          const partial = parse(f.partialOutputJson);
          if (partial.ok) f.partial = partial.value;
        }
        report(f);
        if (f.type === TERMINAL) {
          if (f.terminalStatus === COMPLETED && !f.error) settle(true, { taskId, ...(f.output || {}) });
          else settle(false, new GenerationError(f.error || { message: f.errorMessage }));
        }
      }

      // The bridge has closed the stream already; only reconnect.
      function ended(status) {
        if (done) return;
        handle = null;
        if (Number(status) === 401) settle(false, new ApiError(401, {}));
        else reconnect();
      }

      function reconnect() {
        if (done) return;
        attempts += 1;
        if (attempts > MAX_ATTEMPTS) {
          clearTimeout(idle);
          poll();
          return;
        }
        clearTimeout(idle);
        idle = setTimeout(open, Math.min(5000, 500 * 2 ** (attempts - 1)));
      }

      async function poll() {
        if (polling) return;
        polling = true;
        for (let round = 0; round < POLL_ROUNDS && !done; round++) {
          try {
            const body = await get(`/api/generation/${seg(taskId)}`);
            if (done) return;
            const g = (body && body.generation) || {};
            const status = String(g.status || "");
            if (status === COMPLETED) return settle(true, { taskId, ...(g.output || {}) });
            if (
              status === "GENERATION_STATUS_FAILED" ||
              status.includes("CANCEL") ||
              (g.completedAt && status !== "GENERATION_STATUS_PROCESSING" && status !== "GENERATION_STATUS_QUEUED")
            ) {
              return settle(
                false,
                new GenerationError(g.error || { message: g.errorMessage || "This run was stopped." }),
              );
            }
            report({ type: "GENERATION_EVENT_TYPE_PROGRESS", progressPct: g.progressPct || 0 });
          } catch (e) {
            if (e && e.isAuth) return settle(false, e);
          }
          if (done) return;
          await new Promise((r) => setTimeout(r, POLL_MS));
        }
        settle(
          false,
          new GenerationError({
            message: "This is taking longer than usual. It will show up in your library when it finishes.",
          }),
        );
      }

      open();
    });
  }

  return Object.freeze({
    WORKSPACE,
    get offline() {
      return offline;
    },
    on,
    request,
    get,
    post,
    tools,
    pickTool,
    projects: Object.freeze(projects),
    library: Object.freeze(library),
    catalog: Object.freeze(catalog),
    generate,
    follow,
    cancel,
  });
})();
