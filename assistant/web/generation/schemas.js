/* --- Schemas --- */

function schemaType(node) {
  const t = node && node.type;
  if (Array.isArray(t)) return String(t.find((x) => x !== "null") || "");
  return typeof t === "string" ? t : "";
}

function definition(schema, name) {
  for (const k of ["$defs", "definitions"]) if (own(schema, k) && own(schema[k], name)) return schema[k][name];
  return null;
}

// Follows $ref, a one-entry allOf and an anyOf with one non-null entry, at
// most SCHEMA_DEPTH steps (a schema that refers to itself stops there).
function resolveSchema(schema, node, depth = 0) {
  if (!isPlainObject(node) || depth >= SCHEMA_DEPTH) return node;
  if (typeof node.$ref === "string") {
    const def = definition(schema, node.$ref.split("/").pop());
    if (!isPlainObject(def)) return node;
    const { $ref, ...rest } = node;
    return resolveSchema(schema, { ...def, ...rest }, depth + 1);
  }
  if (Array.isArray(node.allOf) && node.allOf.length === 1 && isPlainObject(node.allOf[0])) {
    const { allOf, ...rest } = node;
    return resolveSchema(schema, { ...allOf[0], ...rest }, depth + 1);
  }
  if (Array.isArray(node.anyOf)) {
    const real = node.anyOf.filter((e) => !(isPlainObject(e) && e.type === "null"));
    if (real.length === 1 && isPlainObject(real[0])) {
      const kept = {};
      for (const k of ["title", "description", "default"]) if (node[k] !== undefined) kept[k] = node[k];
      return resolveSchema(schema, { ...real[0], ...kept }, depth + 1);
    }
  }
  return node;
}

// Places each wanted value under the first candidate property the schema
// has, in the form the property takes; values that cannot fit are left out.
// wanted: [[candidates, value], ...] or {"a|b": value}; candidates an array
// or names separated by "|".
function fitPayload(schema, wanted) {
  const props = isPlainObject(schema) && isPlainObject(schema.properties) ? schema.properties : {};
  const out = {};
  const pairs = Array.isArray(wanted) ? wanted : Object.entries(wanted || {});
  for (const [candidates, value] of pairs) {
    if (value === null || value === undefined || value === "") continue;
    const names = Array.isArray(candidates) ? candidates : String(candidates).split("|");
    const name = names.find((n) => own(props, n));
    if (name === undefined) continue;
    const prop = resolveSchema(schema, props[name]);
    const p = isPlainObject(prop) ? prop : {};
    let v = value;
    if (Array.isArray(p.enum)) {
      const hit =
        typeof v === "string"
          ? p.enum.find((e) => e !== null && String(e).toLowerCase() === v.toLowerCase())
          : p.enum.find((e) => e === v);
      if (hit === undefined) continue;
      v = hit;
    }
    const type = schemaType(p);
    if (type === "integer" || type === "number") {
      v = typeof v === "number" ? v : Number(v);
      if (!Number.isFinite(v)) continue;
      if (type === "integer") v = Math.round(v);
      if (typeof p.maximum === "number") v = Math.min(v, p.maximum);
      if (typeof p.minimum === "number") v = Math.max(v, p.minimum);
    } else if (type === "string" && typeof v === "string" && typeof p.maxLength === "number") {
      v = v.slice(0, Math.max(0, p.maxLength));
    }
    out[name] = v;
  }
  return out;
}

function fieldLabel(title, name) {
  const label = String(title || name || "");
  if (/\s/.test(label)) return asWritten(label);
  return asWritten(
    titleCase(
      label
        .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
        .replace(/_/g, " ")
        .toLowerCase(),
    ),
  );
}

// Properties the page fills itself or that are the service's plumbing.
const HIDDEN_FIELDS = new Set([
  "user_id",
  "project_id",
  "workspace_id",
  "studio",
  "messages",
  "spark_id",
  "callback_url",
]);
const TEXTAREA_WORDS = [
  "prompt",
  "lyrics",
  "text",
  "description",
  "caption",
  "story",
  "negative_prompt",
  "message",
  "question",
  "brief",
];
const FIELD_ORDER = { file: 0, textarea: 1, enum: 2, multi: 2 };

function hiddenField(name, prop) {
  if (HIDDEN_FIELDS.has(name) || name.startsWith("_") || name.startsWith("webhook")) return true;
  const w = prop["x-oq-widget"];
  return w === "hidden" || (isPlainObject(w) && (w.type === "hidden" || w.hidden === true));
}

// The modality a file field takes, from its file-input description.
function fileModality(file) {
  const accept = Array.isArray(file.accept) ? file.accept.join(",") : String(file.accept || "");
  if (file.kind === "image" || accept.includes("image/")) return "image";
  if (file.kind === "video") return "video";
  if (file.kind === "audio") return "audio";
  if (accept.includes("video/")) return "video";
  if (accept.includes("midi")) return "midi";
  return "audio";
}

// The file input a property describes, or one implied by an untyped
// property whose description asks for a "<@file" token.
function fileInput(schema, name, raw, prop) {
  const items = isPlainObject(prop.items) ? resolveSchema(schema, prop.items) : null;
  const desc = [prop, raw, items].map((n) => isPlainObject(n) && n["x-oq-file-input"]).find(isPlainObject);
  if (desc) return desc;
  if (!schemaType(prop) && typeof prop.description === "string" && prop.description.includes("<@file")) {
    const n = name.toLowerCase();
    return { kind: n.includes("video") ? "video" : /image|cover|art/.test(n) ? "image" : "audio" };
  }
  return null;
}

function schemaFields(schema) {
  if (!isPlainObject(schema) || !isPlainObject(schema.properties)) return [];
  const required = new Set(Array.isArray(schema.required) ? schema.required : []);
  const fields = [];
  for (const [name, raw] of Object.entries(schema.properties)) {
    const resolved = resolveSchema(schema, raw);
    const prop = isPlainObject(resolved) ? resolved : {};
    if (hiddenField(name, prop)) continue;
    const base = {
      name,
      label: fieldLabel(prop.title, name),
      description: typeof prop.description === "string" ? prop.description : "",
      required: required.has(name),
      default: prop.default,
    };
    const type = schemaType(prop);
    const file = fileInput(schema, name, raw, prop);
    if (file) {
      fields.push({ ...base, type: "file", file, multiple: type === "array", accept: fileModality(file) });
    } else if (Array.isArray(prop.enum)) {
      fields.push({ ...base, type: "enum", options: prop.enum.slice() });
    } else if (type === "boolean") {
      fields.push({ ...base, type: "bool" });
    } else if (type === "integer" || type === "number") {
      fields.push({
        ...base,
        type: "number",
        integer: type === "integer",
        min: typeof prop.minimum === "number" ? prop.minimum : undefined,
        max: typeof prop.maximum === "number" ? prop.maximum : undefined,
      });
    } else if (type === "array") {
      const items = resolveSchema(schema, prop.items);
      if (isPlainObject(items) && Array.isArray(items.enum))
        fields.push({ ...base, type: "multi", options: items.enum.slice() });
      else if (isPlainObject(items) && schemaType(items) === "string") fields.push({ ...base, type: "list" });
    } else if (type === "string" || type === "") {
      const maxLength = typeof prop.maxLength === "number" ? prop.maxLength : undefined;
      const n = name.toLowerCase();
      const long = TEXTAREA_WORDS.some((w) => n.includes(w)) || (maxLength !== undefined && maxLength >= 200);
      fields.push({ ...base, type: long ? "textarea" : "string", maxLength });
    }
  }
  const kept = fields.some((f) => f.type === "file")
    ? fields.filter((f) => f.name !== "media_url" && f.name !== "audio_url_external")
    : fields;
  const rank = (f) => (f.type in FIELD_ORDER ? FIELD_ORDER[f.type] : 3);
  return kept.sort((a, b) => rank(a) - rank(b));
}
