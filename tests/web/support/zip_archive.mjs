// Zip archives written by the tests themselves, every entry stored as it is
// (the packages a test puts into a library folder, from the files of an
// example package's folder).
import fs from "node:fs";
import path from "node:path";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The files under `folder` with their names relative to it ("/" between parts).
function filesUnder(folder, prefix = "") {
  return fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1)).flatMap((e) =>
    e.isDirectory() ? filesUnder(path.join(folder, e.name), `${prefix}${e.name}/`)
      : [{ name: `${prefix}${e.name}`, bytes: fs.readFileSync(path.join(folder, e.name)) }]);
}

// The files under `folder` as one zip archive.
export function zipFolder(folder) {
  const locals = [], centrals = [];
  let offset = 0;
  for (const { name, bytes } of filesUnder(folder)) {
    const fileName = Buffer.from(name, "utf8");
    const crc = crc32(bytes);
    // Version 2.0, no flags, stored, 1980-01-01 00:00, the sizes twice.
    const fields = (b, at) => {
      b.writeUInt16LE(20, at);
      b.writeUInt16LE(0, at + 2);
      b.writeUInt16LE(0, at + 4);
      b.writeUInt16LE(0, at + 6);
      b.writeUInt16LE(0x21, at + 8);
      b.writeUInt32LE(crc, at + 10);
      b.writeUInt32LE(bytes.length, at + 14);
      b.writeUInt32LE(bytes.length, at + 18);
      b.writeUInt16LE(fileName.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    fields(central, 6);
    central.writeUInt32LE(offset, 42);
    locals.push(local, fileName, bytes);
    centrals.push(central, fileName);
    offset += local.length + fileName.length + bytes.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}
