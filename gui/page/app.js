// cartrw's page: shows what the server's state says and asks it to run
// tasks. Every text from the device, a cartridge or a DAT is set as text
// (textContent), never as HTML.
"use strict";

const $ = (id) => document.getElementById(id);
let chosen = "";      // the drive letter chosen on the page
let state = null;     // the last state the server sent
let stopped = false;  // the server quit
let lost = false;     // the server does not answer
let writeFile = null; // the file chosen to write

function size(bytes) {
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1048576) return (bytes / 1024).toFixed(1) + " KiB";
  if (bytes < 1073741824) return (bytes / 1048576).toFixed(1) + " MiB";
  return (bytes / 1073741824).toFixed(1) + " GiB";
}

function clock(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function showError(text) {
  const box = $("error");
  box.textContent = text;
  box.hidden = !text;
}

function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text;
  row.appendChild(td);
  return td;
}

function fact(list, key, value, className) {
  const dt = document.createElement("dt");
  dt.textContent = key;
  const dd = document.createElement("dd");
  dd.textContent = value;
  if (className) dd.className = className;
  list.appendChild(dt);
  list.appendChild(dd);
}

// Report lines as a table; text lines of their own (a device's report)
// into `pre` when given.
function report(table, lines, pre) {
  const body = table.tBodies[0];
  clear(body);
  let text = "";
  for (const line of lines || []) {
    if (!line.key) {
      text += line.value;
      continue;
    }
    const row = body.insertRow();
    cell(row, line.key);
    cell(row, line.value);
  }
  if (pre) {
    pre.textContent = text;
    pre.hidden = !text;
  }
}

function stateClass(text) {
  if (text === "update available") return "state-update";
  if (text === "in its bootloader") return "state-boot";
  return "";
}

function renderDevices() {
  const body = $("devices").tBodies[0];
  // The rows are made anew: a device button that had the focus keeps it.
  const focused = document.activeElement && document.activeElement.classList.contains("device-choice")
    ? document.activeElement.id : null;
  clear(body);
  const devices = state.devices;
  if (!devices.some((d) => d.letter === chosen)) chosen = devices.length ? devices[0].letter : "";
  for (const device of devices) {
    const row = body.insertRow();
    row.dataset.letter = device.letter;
    if (device.letter === chosen) row.className = "chosen";
    // The drive is a button: a keyboard chooses the device as a click on its row does.
    const drive = cell(row, "");
    const choose = document.createElement("button");
    choose.type = "button";
    choose.id = "device-" + device.letter;
    choose.className = "device-choice";
    choose.textContent = device.drive;
    choose.setAttribute("aria-pressed", String(device.letter === chosen));
    choose.setAttribute("aria-label", "Device " + device.drive + ", " + device.kind);
    drive.appendChild(choose);
    cell(row, device.place);
    cell(row, device.identity);
    cell(row, device.kind);
    cell(row, device.state).className = stateClass(device.state);
    const labels = ["Drive", "Place", "Identity", "Kind", "Firmware"];
    Array.from(row.cells).forEach((c, i) => { c.dataset.label = labels[i]; });
    row.addEventListener("click", () => { chosen = device.letter; render(); });
  }
  $("no-device").hidden = devices.length > 0;
  $("devices").hidden = devices.length === 0;
  if (focused && $(focused)) $(focused).focus();
}

function hex(value) {
  return "0x" + value.toString(16).toUpperCase();
}

function chosenDevice() {
  return state ? state.devices.find((d) => d.letter === chosen) : undefined;
}

function renderWrite(device) {
  const section = $("write-section");
  section.hidden = !device || !device.family;
  if (section.hidden) return;
  const refused = $("write-refused");
  // As the command line says it.
  refused.textContent = device.write ? "" : device.family + " cartridges cannot be written from this device";
  refused.hidden = !!device.write;
  $("write-form").hidden = !device.write;
  if (!device.write) return;
  $("write-rom-start").textContent = hex(device.write.rom_start);
  $("write-file-name").textContent = writeFile ? writeFile.name + " (" + size(writeFile.size) + ")" : "no file chosen";
}

function renderDevice() {
  const device = chosenDevice();
  $("device-section").hidden = !device;
  $("cartridge-section").hidden = !device;
  $("dump-section").hidden = !device || !device.family;
  $("update-line").hidden = !device || !device.updatable;
  renderWrite(device);
  if (!device) return;
  const list = $("device");
  clear(list);
  fact(list, "Drive", device.drive + " (" + device.place + ")");
  fact(list, "Identity", device.identity);
  fact(list, "Family", device.family || "-");
  fact(list, "Firmware", device.revision || device.kind);
  fact(list, "State", device.state, stateClass(device.state));
  const cartridge = state.cartridges[chosen];
  report($("cartridge"), cartridge ? cartridge.lines : [], $("cartridge-report"));
  const message = $("cartridge-message");
  message.textContent = cartridge && cartridge.message ? cartridge.message : "";
  message.hidden = !message.textContent;
}

function renderDump() {
  $("folder").textContent = state.folder;
  $("dats").textContent = state.dats.length ? state.dats.join(", ")
                                            : "no DAT (add some to the DAT library)";
  $("rename-line").hidden = !state.dats.length;
  renderLibrary();
  $("rebuild-line").hidden = !state.dat_warnings.some((text) => text.includes("dat rebuild"));
  const warnings = $("dat-warnings");
  clear(warnings);
  for (const text of state.dat_warnings) {
    const item = document.createElement("li");
    item.textContent = text;
    warnings.appendChild(item);
  }
}

// The DAT library: each DAT with its version and size, and its Remove button.
function renderLibrary() {
  const library = state.library || [];
  $("library-folder").textContent = state.library_folder || "";
  $("library-section").hidden = !state.library_folder;
  $("library-empty").hidden = library.length > 0;
  const list = $("library-list");
  clear(list);
  const busy = state.task && state.task.running;
  for (const dat of library) {
    const item = document.createElement("li");
    const text = document.createElement("span");
    text.textContent = dat.name + (dat.version ? " " + dat.version : "") + " — " + dat.roms +
      (dat.roms === 1 ? " rom" : " roms");
    text.title = "from " + dat.origin + ", added " + dat.added + " UTC";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.disabled = busy;
    remove.setAttribute("aria-label", "Remove " + dat.name);
    remove.addEventListener("click", () =>
      confirmThen("Remove the DAT '" + dat.name + "' from the library?",
                  "Dumps are no longer looked up in it. Its file is deleted from the library.",
                  "Remove",
                  () => post("/api/dat/remove", JSON.stringify({ name: dat.name }))));
    item.appendChild(text);
    item.appendChild(remove);
    list.appendChild(item);
  }
}

const kTitles = { dump: "Dump", check: "Check", info: "Cartridge", dat: "DAT library",
                  update: "Firmware update", write: "Write" };

// What a screen reader hears of a task's progress: its start, each quarter
// and its end, not every tenth of a second.
let announced = "";
function announce(task) {
  const p = task.progress;
  let text = "";
  if (task.running && p && p.total > 0) {
    const quarter = Math.floor(4 * p.done / p.total);
    text = (kTitles[task.kind] || task.kind) + ": " +
           (p.verb === "blocks" ? p.done + " of " + p.total + " blocks"
                                : (quarter * 25) + "% " + p.verb);
  }
  if (text !== announced) {
    announced = text;
    if (text) $("announce").textContent = text;
  }
}

// The task seen last: a task that begins brings its box into view; one that
// ends takes the focus to its result.
let shownTask = { id: 0, running: false };
function followTask(task) {
  const section = $("task-section");
  if (!task || task.kind === "info") return;
  if (task.id !== shownTask.id && task.running) section.scrollIntoView({ block: "nearest" });
  if (!task.running && (task.id !== shownTask.id || shownTask.running) && shownTask.id !== 0) {
    section.scrollIntoView({ block: "nearest" });
    if (!$("confirm").open) section.focus({ preventScroll: true });
  }
  shownTask = { id: task.id, running: task.running };
}

function renderProgress(task) {
  const box = $("progress-box");
  const p = task.progress;
  announce(task);
  box.hidden = !task.running || !p;
  $("cancel-dump").hidden = box.hidden || task.kind !== "dump";
  if (box.hidden) return;
  $("progress-bar").max = Math.max(1, p.total);
  $("progress-bar").value = p.done;
  if (p.verb === "blocks") {
    $("progress-text").textContent = p.done + " of " + p.total + " blocks written and verified";
    return;
  }
  const seconds = p.elapsed_ms / 1000;
  const rate = seconds > 0 ? p.done / seconds : 0;
  let text = (p.passes > 1 ? "pass " + p.pass + " of " + p.passes + ": " : "") +
             (task.kind === "write" ? p.verb + ": " : "") + size(p.done) + " of " + size(p.total);
  if (rate > 0) text += ", " + size(rate) + "/s, " + clock((p.total - p.done) / rate) + " left";
  $("progress-text").textContent = text;
}

// An update's console texts as lines: a line ends at a line feed or a
// carriage return (the console overwrites such a progress line; the log
// keeps it), and a text that ends no line (": success") continues the
// line before it.
function logLines(log) {
  const lines = [];
  let line = [];
  let open = false;  // the last text ended with a carriage return
  for (const entry of log || []) {
    let text = entry.text;
    if (open && /[\r\n]/.test(text)) {
      lines.push(line);
      line = [];
      text = text.replace(/^(\r\n|\n)/, "");  // it ends the line already ended
      open = false;
    }
    const parts = text.split(/(\r\n|\n|\r)/);
    for (let i = 0; i < parts.length; ++i) {
      const part = parts[i];
      if (i % 2 === 1) {
        if (part === "\r" && i === parts.length - 2 && parts[i + 1] === "") {
          open = true;
        } else {
          lines.push(line);
          line = [];
        }
      } else if (part) {
        line.push({ tone: entry.tone, text: part });
      }
    }
  }
  if (line.length) lines.push(line);
  return lines;
}

function renderLog(task) {
  const pre = $("update-log");
  pre.hidden = task.kind !== "update";
  if (pre.hidden) return;
  clear(pre);
  for (const line of logLines(task.log)) {
    for (const piece of line) {
      const span = document.createElement("span");
      span.className = "tone-" + piece.tone;
      span.textContent = piece.text;
      pre.appendChild(span);
    }
    pre.appendChild(document.createTextNode("\n"));
  }
  pre.scrollTop = pre.scrollHeight;
}

function deviceWords(device) {
  return device ? device.kind + ", " + device.state : "not back yet";
}

// What proves a dump's or a file's bytes right, in words for people, and
// what would when nothing does.
function trustWords(record) {
  const dat = record.dat && record.dat.match === "match" ? record.dat : null;
  const partial = record.partial
    ? " Not playable as it is: the file holds the cartridge's program (PRG) only, without its " +
      "graphics (CHR), and an emulator needs both."
    : "";
  switch (record.trust) {
    case "verified":
      return { tone: "passed", name: dat.game, short: "verified by the DAT '" + dat.dat + "'",
               text: "Verified: the DAT '" + dat.dat + "' lists exactly these bytes as " +
                     dat.game + "." + partial };
    case "checks passed":
      return { tone: "passed", short: "its own checksums agree",
               text: "Checks passed: the cartridge's own checksums agree with these bytes." +
                     (dat ? "" : " No DAT names them; add a DAT of this system to verify them " +
                                 "against the known-good dumps.") };
    case "not verified": {
      const why = record.checks === 0 ? "this cartridge carries no checksum of its own"
                                      : "its own checks could not be used";
      const lookup = !record.dat ? "there is no DAT to look it up in"
                   : record.dat.match === "collision" ? "a DAT lists another dump of this size and CRC32"
                   : record.dat.status === "baddump" ? "the DAT lists it as a bad dump"
                   : "no DAT lists these bytes";
      const advice = record.partial
        ? "A DAT lists whole cartridges, so none can verify this file: dump it with two " +
          "passes to see that the reads agree."
        : !record.dat ? "To verify it, add a DAT of this system (DAT library, below): a DAT " +
                        "lists the known-good dumps."
        : "If your DATs cover this cartridge, clean its contacts and dump it again, with two passes.";
      return { tone: "unverified", short: "not verified",
               text: "Not verified: " + why + ", and " + lookup + "." + partial, advice: advice };
    }
    default:
      return { tone: "failed", short: "its own checks fail",
               text: "Failed: the cartridge's own checksums do not agree with these bytes." };
  }
}

// The tasks' messages are the command line's: what they say of its options
// ("(or give --size to dump it as it reads)") means nothing on the page.
function forPeople(text) {
  return (text || "").replace(/\s*\([^()]*--[a-z][^()]*\)/g, "");
}

function renderTask() {
  if (!state) return;
  const task = state.task;
  // The cartridge view shows what info found; the task view the rest.
  const section = $("task-section");
  section.hidden = !task || task.kind === "info";
  const busy = !!task && task.running;
  for (const id of ["dump", "identify", "check-file", "dat-file", "update-firmware", "write-file",
                    "dump-again"]) {
    $(id).disabled = busy || stopped || lost;
  }
  $("write").disabled = busy || stopped || lost || !writeFile;
  if (section.hidden) return;
  $("task-title").textContent = kTitles[task.kind] || task.kind;
  followTask(task);
  renderProgress(task);
  renderLog(task);
  const record = task.record;
  const facts = $("result-facts");
  clear(facts);
  const warnings = $("task-warnings");
  clear(warnings);
  $("download-line").hidden = true;
  const verdict = $("verdict");
  if (!record) {
    for (const id of ["summary", "advice", "again-line"]) $(id).hidden = true;
    verdict.textContent = task.kind === "update" && busy
      ? "Updating: keep the device plugged in until this says the update has ended."
      : busy && !task.progress ? "Working…" : "";
    verdict.className = "";
    report($("result"), []);
    $("result-more").hidden = true;
    return;
  }
  const passed = { update: "Updated", write: "Written and verified" }[task.kind] || "Done";
  const message = forPeople(record.message);
  verdict.textContent = message ? message : (record.status === 0 ? passed : record.status_text);
  verdict.className = record.status === 0 ? "passed" : "failed";
  if (record.status !== 0 && message) verdict.textContent = message + " — " + record.status_text;
  if (record.asked) {
    verdict.textContent = "Not dumped yet: a file named " + record.there.file +
      " is already in the dumps folder.";
    verdict.className = "";
    if (askedTask !== task.id && !busy && ownDumps.has(task.id)) {
      askedTask = task.id;
      askExisting(task);
    }
  }
  const trust = record.trust && !record.asked ? trustWords(record) : null;
  // Advice to dump again comes with the button that does it.
  $("again-line").hidden = task.kind !== "dump" || record.asked ||
    !(/dump (it )?again/.test(record.message || "") || (trust && /dump it again/.test(trust.advice || "")));
  $("summary").hidden = !trust;
  $("advice").hidden = !trust || !trust.advice;
  if (trust) {
    const name = trust.name || record.checked || record.title || record.file || "The cartridge";
    $("summary").textContent = name + " — " + record.family + ", " + size(record.size) + " — " +
      trust.short;
    if (record.status === 0 || !record.message) verdict.textContent = trust.text;
    verdict.className = trust.tone;
    $("advice").textContent = trust.advice || "";
  }
  // A dump's lines that the cartridge view already shows are folded away.
  const cartridge = task.kind === "dump" && state.cartridges[chosen];
  const shown = new Set((cartridge ? cartridge.lines : []).filter((l) => l.key)
                          .map((l) => l.key + "\n" + l.value));
  const lines = record.lines || [];
  const same = lines.filter((l) => l.key && shown.has(l.key + "\n" + l.value));
  report($("result"), lines.filter((l) => !same.includes(l)));
  report($("result-same"), same);
  $("result-more").hidden = same.length === 0;
  if (task.kind === "update" && record.ran) {
    fact(facts, "Before", deviceWords(record.before));
    fact(facts, "Now", deviceWords(record.after), record.status === 0 ? "passed" : "");
  }
  if (task.kind === "write" && record.family) {
    fact(facts, "File", record.file_name + " (" + size(record.size) + ")");
    if (record.size > 0) fact(facts, "Range", hex(record.address) + " to " + hex(record.address + record.size - 1));
    if (record.verified) {
      fact(facts, "Verified", "every byte read back the same", "passed");
    } else if (record.differing > 0) {
      fact(facts, "Verified", "no: " + record.differing + " of " + record.size +
           " bytes differ, the first at " + hex(record.first_difference), "failed");
    }
  }
  if (record.crc32) {
    fact(facts, "CRC32", record.crc32);
    fact(facts, "MD5", record.md5);
    fact(facts, "SHA-1", record.sha1);
    fact(facts, "SHA-256", record.sha256);
  }
  if (record.dat) fact(facts, "DAT", datText(record.dat));
  if (record.summary) {
    const s = record.summary;
    fact(facts, "Files", s.files + ": " + s.named + " named by a DAT, " + s.bad +
         " listed as a bad dump, " + s.unknown + " unknown, " + s.failing +
         " failing their own checks, " + s.unreadable + " unreadable");
    for (const one of record.files) {
      fact(facts, one.file, one.status !== 0 && !one.size ? one.message
           : (one.passed ? "checks passed" : "its own checks FAIL") +
             (one.dat ? "; DAT: " + datText(one.dat) : ""), one.status === 0 ? "passed" : "failed");
    }
  }
  if (record.file) {
    fact(facts, "File", record.file + (record.kept ? " (there already with the same bytes)" : ""));
    fact(facts, "Folder", record.folder);
    $("download").href = record.download;
    $("download").setAttribute("download", record.file);
    $("download-line").hidden = false;
    $("report").hidden = !record.report;
    if (record.report) $("report").href = record.report;
  }
  for (const text of record.warnings || []) {
    const item = document.createElement("li");
    item.textContent = text;
    warnings.appendChild(item);
  }
}

// One finished task in a line: what it was, how it ended, its downloads.
function resultLine(entry) {
  const record = entry.record || {};
  const title = kTitles[entry.kind] || entry.kind;
  if (record.asked) return title + ": not dumped, a file named " + record.there.file + " was there";
  if (record.trust && record.size !== undefined) {
    const trust = trustWords(record);
    return title + ": " + (trust.name || record.checked || record.title || record.file ||
                           "the cartridge") + " — " +
      record.family + ", " + size(record.size) + " — " + trust.short;
  }
  if (record.summary) return title + ": " + record.summary.files + " files checked";
  const words = { update: "updated", write: "written and verified" }[entry.kind] || "done";
  return title + ": " + (record.status === 0 ? words : (forPeople(record.message) || record.status_text));
}

function renderResults() {
  const list = $("results");
  clear(list);
  const results = state.results || [];
  $("results-section").hidden = results.length === 0;
  for (const entry of results) {
    const item = document.createElement("li");
    item.id = "result-" + entry.id;
    const text = document.createElement("span");
    text.textContent = resultLine(entry);
    item.appendChild(text);
    const record = entry.record || {};
    for (const [href, words] of [[record.download, "Download " + record.file],
                                 [record.report, "the dump report"]]) {
      if (!href) continue;
      item.appendChild(document.createElement("br"));
      const link = document.createElement("a");
      link.href = href;
      link.textContent = words;
      if (href === record.download) link.setAttribute("download", record.file);
      item.appendChild(link);
    }
    list.appendChild(item);
  }
}

function render() {
  if (!state) return;
  $("program").textContent = state.program;
  renderDevices();
  renderDevice();
  renderDump();
  renderTask();
  renderResults();
}

function datText(dat) {
  return dat.match === "not found" ? dat.note || "not found"
    : (dat.match === "collision" ? "collision with " : "") + dat.game + " (" + dat.dat +
      (dat.version ? " " + dat.version : "") + ")" + (dat.status ? ", " + dat.status : "");
}

async function post(path, body, type) {
  showError("");
  let response;
  try {
    // A form sets its own type, with the boundary of its parts.
    const form = body instanceof FormData;
    response = await fetch(path, {
      method: "POST",
      headers: form ? {} : { "Content-Type": type || "application/json" },
      body: body === undefined ? "{}" : body,
    });
  } catch (e) {
    showError("cartrw gui does not answer: it may have stopped.");
    return;
  }
  if (response.ok) {
    try { return await response.json(); } catch (e) { return null; }
  }
  let text = response.status + " " + response.statusText;
  try {
    const answer = await response.json();
    if (answer.error) text = answer.error;
  } catch (e) { /* not JSON: the status says it */ }
  showError(text);
}

function upload(path, file) {
  if (!file) return;
  post(path + "?name=" + encodeURIComponent(file.name), file, "application/octet-stream");
}

// Several files in one task, as a form with one part per file.
function uploadAll(path, files) {
  if (!files || files.length === 0) return;
  if (files.length === 1) return upload(path, files[0]);
  const form = new FormData();
  for (const file of files) form.append("file", file, file.name);
  post(path, form);
}

// Asks before a task that changes the device; `run` goes on only after the
// dialog's own button.
function confirmThen(text, note, okText, run, other) {
  const dialog = $("confirm");
  $("confirm-text").textContent = text;
  $("confirm-note").textContent = note;
  $("confirm-ok").textContent = okText;
  const ok = $("confirm-ok");
  const cancel = $("confirm-cancel");
  // A second way on (other: { text, run }), beside the first.
  const second = $("confirm-other");
  second.hidden = !other;
  if (other) second.textContent = other.text;
  const done = (then) => {
    ok.onclick = null;
    cancel.onclick = null;
    second.onclick = null;
    dialog.close();
    if (then) then();
  };
  ok.onclick = () => done(run);
  cancel.onclick = () => done(null);
  second.onclick = () => done(other && other.run);
  dialog.oncancel = () => { ok.onclick = null; cancel.onclick = null; second.onclick = null; };  // Escape
  dialog.showModal();
}

// The dump the page last asked for, to ask again with an answer or a second pass.
let lastDump = null;
// The task whose question about a file there was put to the user.
let askedTask = 0;
// The dumps this page started: only the page that asked for a dump is asked
// about a file in its way (not a second tab, nor this one reloaded).
const ownDumps = new Set();

async function startDump(dump) {
  lastDump = dump;
  const started = await post("/api/dump", JSON.stringify(dump));
  if (started && started.id) ownDumps.add(started.id);
  render();  // the dump may have asked already
}

function when(seconds) {
  return new Date(seconds * 1000).toLocaleString();
}

// A dump's name is taken: what is there, and what to do with it.
function askExisting(task) {
  const there = task.record.there;
  const own = there.trust === "verified" ? "a DAT verifies it"
    : there.trust === "checks passed" ? "its own checksums agree"
    : there.trust === "failed" ? "its own checksums do NOT agree"
    : "nothing verifies it";
  const dot = there.file.lastIndexOf(".");
  const second = dot > 0 ? there.file.slice(0, dot) + " (2)" + there.file.slice(dot) : there.file + " (2)";
  confirmThen("A file named " + there.file + " is already in the dumps folder.",
              "It is " + size(there.bytes) + ", written " + when(there.modified) + "; " + own +
              ". Keep both (the new dump as " + second + "), or replace it?",
              "Keep both",
              () => startDump(Object.assign({}, lastDump, { existing: "keep both" })),
              { text: "Replace", run: () => startDump(Object.assign({}, lastDump, { existing: "replace" })) });
}

function askUpdate() {
  const device = chosenDevice();
  if (!device) return;
  confirmThen("Update the firmware of the device on " + device.drive + " (" + device.kind + ", " + device.state + ")?",
              "Keep the device plugged in until the update has ended: it restarts on its own, and the page follows it.",
              "Update now",
              () => post("/api/update", JSON.stringify({ drive: device.letter })));
}

// The address the form gives: a number (decimal or 0x hex), or NaN.
function formAddress(device) {
  if ($("write-at-rom").checked) return device.write.rom_start;
  const text = $("write-address").value.trim();
  if (/^0[xX][0-9a-fA-F]+$/.test(text)) return parseInt(text.slice(2), 16);
  if (/^[0-9]+$/.test(text)) return parseInt(text, 10);
  return NaN;
}

// A write's error goes beside the write's button.
function writeError(text) {
  const box = $("write-error");
  box.textContent = text;
  box.hidden = !text;
  if (text) box.scrollIntoView({ block: "nearest" });
}

function askWrite() {
  const device = chosenDevice();
  const file = writeFile;
  if (!device || !device.write || !file) return;
  const start = formAddress(device);
  if (Number.isNaN(start)) {
    writeError("Give the address as a number: 0x8000 or 32768.");
    return;
  }
  if (file.size === 0) {
    writeError("'" + file.name + "' is empty: nothing to write.");
    return;
  }
  if (start + file.size > device.write.limit) {
    writeError(device.family + " cartridges are written below " + hex(device.write.limit) + " only.");
    return;
  }
  writeError("");
  const cartridge = state.cartridges[device.letter];
  const title = cartridge && cartridge.title ? "'" + cartridge.title + "'" : "without a title";
  // The cartridge confirmed is the one written: the server reads its header
  // again and refuses another.
  const expect = cartridge && cartridge.fingerprint ? "&expect=" + cartridge.fingerprint : "";
  confirmThen("Write " + file.name + " (" + size(file.size) + ") to the " + device.family + " cartridge " + title +
              " on " + device.drive + ", from " + hex(start) + " to " + hex(start + file.size - 1) + "?",
              "What the cartridge holds there now is replaced. The bytes are read back and compared afterwards.",
              "Write now",
              () => post("/api/write?drive=" + device.letter + "&address=" +
                         ($("write-at-rom").checked ? "rom" : hex(start)) +
                         "&name=" + encodeURIComponent(file.name) + expect, file,
                         "application/octet-stream"));
}

async function follow() {
  let since = 0;
  // After Quit the page still listens until the server has gone: a task
  // that was running says how it ended.
  for (;;) {
    try {
      const response = await fetch("/api/state?since=" + since, { cache: "no-store" });
      if (!response.ok) throw new Error(String(response.status));
      state = await response.json();
      since = state.version;
      if (lost && !stopped) showError("");
      lost = false;
      render();
    } catch (e) {
      if (stopped) break;
      lost = true;
      renderTask();
      showError("cartrw gui does not answer: it may have stopped.");
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  }
}

async function quit() {
  await post("/api/quit");
  stopped = true;
  showError("cartrw gui has stopped: you may close this page.");
  renderTask();
}

document.addEventListener("DOMContentLoaded", () => {
  $("dump").addEventListener("click", () =>
    startDump({ drive: chosen, passes: Number($("passes").value),
                rename: state.dats.length > 0 && $("rename").checked }));
  // Again with two passes; a file in its way (the one just kept, or another
  // the user kept beside it) is asked about as for any dump.
  $("dump-again").addEventListener("click", () => {
    const again = Object.assign({}, lastDump || { drive: chosen }, { passes: 2 });
    delete again.existing;
    startDump(again);
  });
  $("cancel-dump").addEventListener("click", () => post("/api/cancel"));
  $("identify").addEventListener("click", () =>
    post("/api/info", JSON.stringify({ drive: chosen })));
  $("check-file").addEventListener("change", (e) => { uploadAll("/api/check", e.target.files); e.target.value = ""; });
  $("dat-file").addEventListener("change", (e) => { uploadAll("/api/dat", e.target.files); e.target.value = ""; });
  $("update-firmware").addEventListener("click", askUpdate);
  $("rebuild").addEventListener("click", () => post("/api/dat/rebuild"));
  $("write-file").addEventListener("change", (e) => {
    writeFile = e.target.files[0] || null;
    e.target.value = "";
    render();
  });
  $("write-address").addEventListener("input", () => { $("write-at").checked = true; });
  $("write").addEventListener("click", askWrite);
  for (const [id, path] of [["drop", "/api/check"], ["dat-drop", "/api/dat"]]) {
    const drop = $(id);
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      uploadAll(path, e.dataTransfer.files);
    });
  }
  $("quit").addEventListener("click", () => {
    const task = state && state.task;
    if (!task || !task.running || task.kind !== "update") return quit();
    // A firmware update is asked about first: stopped, the device stays in
    // its bootloader until the next update.
    const p = task.progress;
    const where = p && p.verb === "blocks" && p.total > 0
      ? "The update is writing block " + Math.min(p.done + 1, p.total) + " of " + p.total
      : "The update is under way";
    confirmThen(where + "; stopping now leaves the device in its bootloader.",
                "Stopped, it finishes the block it is writing first. The next update finishes the device.",
                "Stop the update and quit", quit);
  });
  follow();
});
