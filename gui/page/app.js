// cartrw's page: shows what the server's state says and asks it to run
// tasks. Every text from the device, a cartridge or a DAT is set as text
// (textContent), never as HTML.
"use strict";

const $ = (id) => document.getElementById(id);
let chosen = "";      // the drive letter chosen on the page
let state = null;     // the last state the server sent
let stopped = false;  // the server quit
let lost = false;     // the server does not answer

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
  clear(body);
  const devices = state.devices;
  if (!devices.some((d) => d.letter === chosen)) chosen = devices.length ? devices[0].letter : "";
  for (const device of devices) {
    const row = body.insertRow();
    row.dataset.letter = device.letter;
    if (device.letter === chosen) row.className = "chosen";
    cell(row, device.drive);
    cell(row, device.place);
    cell(row, device.identity);
    cell(row, device.kind);
    cell(row, device.state).className = stateClass(device.state);
    row.addEventListener("click", () => { chosen = device.letter; render(); });
  }
  $("no-device").hidden = devices.length > 0;
  $("devices").hidden = devices.length === 0;
}

function renderDevice() {
  const device = state.devices.find((d) => d.letter === chosen);
  $("device-section").hidden = !device;
  $("cartridge-section").hidden = !device;
  $("dump-section").hidden = !device || !device.family;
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
  $("dats").textContent = state.dats.length ? state.dats.join(", ") : "none";
  $("rename-line").hidden = !state.dats.length;
  const warnings = $("dat-warnings");
  clear(warnings);
  for (const text of state.dat_warnings) {
    const item = document.createElement("li");
    item.textContent = text;
    warnings.appendChild(item);
  }
}

const kTitles = { dump: "Dump", check: "Check", info: "Cartridge", dat: "DAT" };

function renderProgress(task) {
  const box = $("progress-box");
  const p = task.progress;
  box.hidden = !task.running || !p;
  if (box.hidden) return;
  $("progress-bar").max = Math.max(1, p.total);
  $("progress-bar").value = p.done;
  const seconds = p.elapsed_ms / 1000;
  const rate = seconds > 0 ? p.done / seconds : 0;
  let text = (p.passes > 1 ? "pass " + p.pass + " of " + p.passes + ": " : "") +
             size(p.done) + " of " + size(p.total);
  if (rate > 0) text += ", " + size(rate) + "/s, " + clock((p.total - p.done) / rate) + " left";
  $("progress-text").textContent = text;
}

function renderTask() {
  if (!state) return;
  const task = state.task;
  // The cartridge view shows what info found; the task view the rest.
  const section = $("task-section");
  section.hidden = !task || task.kind === "info";
  const busy = !!task && task.running;
  for (const id of ["dump", "identify", "check-file", "dat-file"]) $(id).disabled = busy || stopped || lost;
  if (section.hidden) return;
  $("task-title").textContent = kTitles[task.kind] || task.kind;
  renderProgress(task);
  const record = task.record;
  const facts = $("result-facts");
  clear(facts);
  const warnings = $("task-warnings");
  clear(warnings);
  $("download-line").hidden = true;
  const verdict = $("verdict");
  if (!record) {
    verdict.textContent = busy && !task.progress ? "Working…" : "";
    verdict.className = "";
    report($("result"), []);
    $("result-more").hidden = true;
    return;
  }
  verdict.textContent = record.message ? record.message : (record.status === 0 ? "Passed" : record.status_text);
  verdict.className = record.status === 0 ? "passed" : "failed";
  if (record.status !== 0 && record.message) verdict.textContent = record.message + " — " + record.status_text;
  // A dump's lines that the cartridge view already shows are folded away.
  const cartridge = task.kind === "dump" && state.cartridges[chosen];
  const shown = new Set((cartridge ? cartridge.lines : []).filter((l) => l.key)
                          .map((l) => l.key + "\n" + l.value));
  const lines = record.lines || [];
  const same = lines.filter((l) => l.key && shown.has(l.key + "\n" + l.value));
  report($("result"), lines.filter((l) => !same.includes(l)));
  report($("result-same"), same);
  $("result-more").hidden = same.length === 0;
  if (record.crc32) {
    fact(facts, "CRC32", record.crc32);
    fact(facts, "SHA-1", record.sha1);
  }
  if (record.dat) {
    const dat = record.dat;
    fact(facts, "DAT", dat.match === "not found" ? "not found"
         : (dat.match === "collision" ? "collision with " : "") + dat.game + " (" + dat.dat + ")" +
           (dat.status ? ", " + dat.status : ""));
  }
  if (record.file) {
    fact(facts, "File", record.file + (record.kept ? " (there already with the same bytes)" : ""));
    fact(facts, "Folder", record.folder);
    $("download").href = record.download;
    $("download").setAttribute("download", record.file);
    $("download-line").hidden = false;
  }
  for (const text of record.warnings || []) {
    const item = document.createElement("li");
    item.textContent = text;
    warnings.appendChild(item);
  }
}

function render() {
  if (!state) return;
  $("program").textContent = state.program;
  renderDevices();
  renderDevice();
  renderDump();
  renderTask();
}

async function post(path, body, type) {
  showError("");
  let response;
  try {
    response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": type || "application/json" },
      body: body === undefined ? "{}" : body,
    });
  } catch (e) {
    showError("cartrw gui does not answer: it may have stopped.");
    return;
  }
  if (response.ok) return;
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

async function follow() {
  let since = 0;
  while (!stopped) {
    try {
      const response = await fetch("/api/state?since=" + since, { cache: "no-store" });
      if (!response.ok) throw new Error(String(response.status));
      state = await response.json();
      since = state.version;
      if (lost) showError("");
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

document.addEventListener("DOMContentLoaded", () => {
  $("dump").addEventListener("click", () =>
    post("/api/dump", JSON.stringify({ drive: chosen, passes: Number($("passes").value),
                                     rename: state.dats.length > 0 && $("rename").checked })));
  $("identify").addEventListener("click", () =>
    post("/api/info", JSON.stringify({ drive: chosen })));
  $("check-file").addEventListener("change", (e) => { upload("/api/check", e.target.files[0]); e.target.value = ""; });
  $("dat-file").addEventListener("change", (e) => { upload("/api/dat", e.target.files[0]); e.target.value = ""; });
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    upload("/api/check", e.dataTransfer.files[0]);
  });
  $("quit").addEventListener("click", async () => {
    await post("/api/quit");
    stopped = true;
    showError("cartrw gui has stopped: you may close this page.");
    renderTask();
  });
  follow();
});
