/* --- History and reopened chats --- */

function chatWhen(item) {
  return whenLabel(item.lastActivityAt || item.updatedAt || item.createdAt);
}

async function openChatHistory(anchor, more) {
  if (!more || !chatHistory) chatHistory = { items: [], cursor: undefined, complete: false };
  const list = chatHistory;
  const hadItems = list.items.length > 0;
  try {
    const page = await OQ.projects.recent(CHATS_PAGE, list.cursor);
    const items = (page && (page.items || page.projects)) || [];
    for (const it of Array.isArray(items) ? items : []) {
      if (!isPlainObject(it) || !it.id || (it.kind && it.kind !== "chat")) continue;
      if (!list.items.some((x) => x.id === it.id)) list.items.push(it);
    }
    list.cursor = page && page.nextCursor ? page.nextCursor : undefined;
    list.complete = !list.cursor;
  } catch (e) {
    toast(failureToast("Couldn’t load your chats", e), "circle-alert");
    if (!hadItems) return;
  }
  if (list !== chatHistory || !anchor || !anchor.isConnected) return;
  const items = [{ header: "Your chats" }];
  if (!list.items.length) items.push({ v: "none", label: "No chats yet" });
  for (const it of list.items) {
    items.push({
      v: "c:" + it.id,
      label: String(it.title || it.name || "Untitled chat"),
      sub: chatWhen(it),
      icon: "message-square-more",
      checked: String(it.id) === String(state.projectId) && state.thread.length > 0,
    });
  }
  if (!list.complete) items.push({ v: "more", label: "Show older chats", icon: "chevron-down" });
  items.push("sep", { v: "web", label: "All chats on the web", icon: "external-link" });
  const menu = openMenu(
    anchor,
    items,
    (v) => {
      if (v === "more") openChatHistory(anchor, true);
      else if (v === "web") OQHost.openExternal(`${WEBSITE}/agent`).catch(() => {});
      else if (v.startsWith("c:")) {
        const it = list.items.find((x) => `c:${x.id}` === v);
        const title = String((it && (it.title || it.name)) || "");
        const threadEl = document.getElementById("thread");
        if (threadEl) fill(threadEl, h("p", { class: "thread-note", text: `Opening “${title || "Untitled chat"}”…` }));
        loadChat(it.id, title).catch((e) => {
          toast(failureToast("Couldn’t open that chat", e), "circle-alert");
          renderThread();
        });
      }
    },
    { cls: "menu--chats" },
  );
  if (more && menu) menu.scrollTop = menu.scrollHeight;
}

function refAsset(ref, packages) {
  if (!isPlainObject(ref)) return null;
  const mime = String(ref.mime || "");
  const pkgName = packages.get(String(ref.file_id || ""));
  const meta = { name: ref.name, duration_ms: ref.duration_ms };
  if (pkgName || /zip/.test(mime)) meta.oq_plugin = pkgName ? { name: pkgName } : undefined;
  return {
    fileId: ref.file_id,
    blobHash: ref.blob_hash,
    mimeType: mime || (ref.kind === "audio" ? "audio/mpeg" : ""),
    metadataJson: meta,
  };
}

function metaOfMessage(msg) {
  return metadataOf(msg.metadataJson !== undefined ? msg.metadataJson : msg.metadata);
}

async function loadChat(projectId, title) {
  try {
    await registry();
  } catch (e) {
    // Tool names fall back to their own words.
  }
  const messages = [];
  let after;
  for (let page = 0; page < CHAT_PAGES_MAX; page++) {
    const body = await OQ.projects.messages(projectId, after);
    const list = Array.isArray(body) ? body : (body && (body.messages || body.items)) || [];
    messages.push(...list.filter(isPlainObject));
    if (list.length < CHAT_PAGE) break;
    after = list[list.length - 1].sequenceNumber;
  }
  const packages = new Map();
  if (messages.some((msg) => /zip/.test(JSON.stringify(metaOfMessage(msg))))) {
    try {
      const body = await OQ.library.list({ tag: "oq_plugin", pageLimit: 100 });
      for (const it of (body && body.items) || [])
        if (isPlainObject(it) && it.id) packages.set(String(it.id), String(it.name || ""));
    } catch (e) {
      // Packages keep the names their references carry.
    }
  }
  const thread = [];
  const made = [];
  for (const msg of messages) {
    const time = msg.createdAt ? chatWhen({ createdAt: msg.createdAt }) : "";
    if (msg.role === "MESSAGE_ROLE_USER") {
      thread.push({ id: newMsgId(), role: "user", atts: [], text: plainMentions(msg.promptText || ""), time });
    } else if (msg.role === "MESSAGE_ROLE_ASSISTANT") {
      const meta = metaOfMessage(msg);
      const { plan, steps } = stepsFromMeta(meta);
      const refs = [];
      for (const s of Array.isArray(meta.steps) ? meta.steps : []) {
        if (isPlainObject(s) && Array.isArray(s.asset_refs)) refs.push(...s.asset_refs);
      }
      const { blocks, assets } = blocksFromOutput({ assets: refs.map((r) => refAsset(r, packages)).filter(Boolean) });
      made.push(...assets);
      const answer = plainMentions(msg.outputText || "").trim();
      const failed = msg.status === "MESSAGE_STATUS_FAILED";
      thread.push({
        id: newMsgId(),
        role: "agent",
        state: "done",
        title: answer ? answerTitle(answer) : failed ? "That run didn’t finish." : "Done.",
        answer,
        plan,
        steps,
        active: -1,
        blocks,
        followups: [],
        questions: null,
        failed: false,
        openStep: -1,
        time,
        totalMs: steps.reduce((sum, s) => sum + (Number(s.ms) || 0), 0),
        started: 0,
        streamed: "",
        suggestions: [],
      });
    }
  }
  if (!state.viewingChat) state.sessionProjectId = state.projectId;
  state.viewingChat = String(projectId);
  state.projectId = String(projectId);
  state.thread = thread;
  state.chatTitle = title || "Chat";
  renderThread();
  for (const a of made) ensurePrepared(a).catch(() => {});
}
