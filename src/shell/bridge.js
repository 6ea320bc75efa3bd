// The page's doorway to the desktop shell, injected before any script of the page runs.
//
// window.__OV_IPC__:
//   invoke(key, args)        -> Promise: the JSON result, or rejected with the plain error text (a string).
//                               key: a launcher command ("app_paths") or a shell operation ("window:show").
//   listen(event, callback)  -> Promise of an unlisten function; callback({event, id, payload}).
//   once(event, callback)    -> the same, unlistened after the first delivery.
//   emit(event, payload)     -> Promise; delivered to every listener of the page.
//   emitTo(target, event, payload) -> Promise; target is a window label ("main").
//   transformCallback(fn, once) / unregisterCallback(id): numbered callbacks for "event:listen".
// Elements carrying the attribute data-ov-drag-region move the window when dragged and toggle maximize when
// double-clicked.
(() => {
  "use strict";
  if (window.__OV_IPC__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ov_ipc;
  if (!channel) return;

  const callbacks = new Map();
  let nextCallback = 1;

  function textOf(reason) {
    if (typeof reason === "string") return reason;
    if (reason && typeof reason.message === "string") return reason.message;
    return String(reason);
  }

  function invoke(key, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    if (text === undefined) text = "{}";
    return channel.postMessage(String(key) + "\n" + text).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (reason) => {
        throw textOf(reason);
      });
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell with a numbered callback and the event record.
  function deliver(id, record) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(record);
    } catch (e) {
      setTimeout(() => {
        throw e;
      });
    }
  }

  async function listen(event, callback, options) {
    let unlistened = false;
    let eventId = null;
    const once = !!(options && options.once);
    const handler = transformCallback((record) => {
      if (once) unlisten();
      callback(record);
    });
    const unlisten = () => {
      if (unlistened) return Promise.resolve();
      unlistened = true;
      unregisterCallback(handler);
      if (eventId === null) return Promise.resolve();
      return invoke("event:unlisten", { event, eventId }).catch(() => {});
    };
    try {
      eventId = await invoke("event:listen", { event, handler });
    } catch (e) {
      unregisterCallback(handler);
      throw e;
    }
    return unlisten;
  }

  const doorway = Object.freeze({
    invoke,
    listen,
    once: (event, callback) => listen(event, callback, { once: true }),
    emit: (event, payload) => invoke("event:emit", { event, payload }),
    emitTo: (target, event, payload) => invoke("event:emit_to", { target, event, payload }),
    transformCallback,
    unregisterCallback,
    __deliver: deliver,
  });
  Object.defineProperty(window, "__OV_IPC__", { value: doorway, enumerable: false, configurable: false, writable: false });

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    // The element itself must carry the attribute: a button inside a title bar keeps its click.
    const target = e.target instanceof Element ? e.target : null;
    if (!target || !target.hasAttribute("data-ov-drag-region")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "window:internal_toggle_maximize" : "window:start_dragging", {}).catch(() => {});
  }, true);
})();
