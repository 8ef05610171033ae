#pragma once

// The scripts the GTK host injects into the top frame of every web view. The isolated one runs
// in a script world of its own, out of the page's reach: it alone holds the native message
// handler, reads the sending document's address itself and carries events to the page. The
// page one gives the page `window.__ZELMO__` with `invoke(command, args)` and
// `listen(event, callback)`. Between the two only strings travel, as DOM events on the
// document; nothing of a page or a payload is ever put into script text.

#include <string_view>

namespace zelmo::shell::host::gtk {

inline constexpr std::string_view kBridgeWorld = "zelmo-bridge";
inline constexpr std::string_view kMessageHandler = "zelmo";
// Body of the fixed function that delivers an event; its arguments are `name`, `payload` and
// `origin`, the origin of the document the host judged allowed to hear it.
inline constexpr std::string_view kDeliverEventBody =
    "if (typeof __zelmoDeliver === 'function') __zelmoDeliver(name, payload, origin); return null;";

inline constexpr std::string_view kIsolatedBridge = R"js((() => {
  const handler = window.webkit.messageHandlers.zelmo;
  const answer = (id, reply) => document.dispatchEvent(
      new CustomEvent('zelmo:answer', {detail: JSON.stringify([id, reply])}));
  document.addEventListener('zelmo:invoke', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (request === null || typeof request !== 'object') return;
    const message = {cmd: String(request.cmd), url: document.URL};
    if (typeof request.bytes === 'string') message.bytes = request.bytes;
    else message.args = request.args === undefined ? {} : request.args;
    handler.postMessage(JSON.stringify(message)).then(
        (reply) => answer(request.id, String(reply)),
        (error) => answer(request.id, '0' + (error && error.message !== undefined ? error.message : String(error))));
  });
  // The web view may have moved to another document since the host judged the one it had
  // committed: only a document of the judged origin hears the event.
  globalThis.__zelmoDeliver = (name, payload, origin) => {
    let here;
    try { const url = new URL(document.URL); here = url.protocol + '//' + url.host; } catch (e) { return; }
    if (here !== String(origin)) return;
    document.dispatchEvent(
        new CustomEvent('zelmo:event', {detail: JSON.stringify([String(name), String(payload)])}));
  };
})();)js";

inline constexpr std::string_view kPageBridge = R"js((() => {
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  document.addEventListener('zelmo:answer', (event) => {
    let id, reply;
    try { [id, reply] = JSON.parse(event.detail); } catch (e) { return; }
    const waiting = pending.get(id);
    if (!waiting || typeof reply !== 'string') return;
    pending.delete(id);
    if (reply[0] === '1') {
      let value;
      try { value = JSON.parse(reply.slice(1)); } catch (e) { waiting.reject(String(e)); return; }
      waiting.resolve(value);
    } else {
      waiting.reject(reply.slice(1));
    }
  });
  document.addEventListener('zelmo:event', (event) => {
    let name, payload;
    try { [name, payload] = JSON.parse(event.detail); payload = JSON.parse(payload); } catch (e) { return; }
    for (const callback of listeners.get(name) || []) {
      try { callback({event: name, payload}); } catch (e) { console.error(e); }
    }
  });
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, {resolve, reject});
    const request = {id, cmd: String(cmd)};
    if (args instanceof ArrayBuffer) request.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) request.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else request.args = args === undefined ? {} : args;
    document.dispatchEvent(new CustomEvent('zelmo:invoke', {detail: JSON.stringify(request)}));
  });
  const listen = (name, callback) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => listeners.get(name).delete(callback);
  };
  Object.defineProperty(window, '__ZELMO__', {value: Object.freeze({invoke, listen})});
})();)js";

}  // namespace zelmo::shell::host::gtk
