// Served in place of Qt's qwebchannel.js. It publishes a scripted "mirabeam" object built
// from window.__scenario (set by the test before the page loads):
//   { label, version, replies: { <command or service name>: {"ok": …} | {"error": "…"} } }
// Requests are recorded in window.__requests; window.__emit(name, payload) fires an event.
(function () {
  'use strict';

  function signal() {
    var handlers = [];
    return {
      connect: function (handler) { handlers.push(handler); },
      disconnect: function (handler) { handlers = handlers.filter(function (h) { return h !== handler; }); },
      fire: function () {
        var args = arguments;
        handlers.slice().forEach(function (handler) { handler.apply(null, args); });
      },
    };
  }

  window.__requests = [];

  window.QWebChannel = function QWebChannel(transport, initialised) {
    if (!transport) throw new Error('no transport');
    var scenario = window.__scenario || {};
    var replies = scenario.replies || {};
    var reply = signal();
    var event = signal();
    var mirabeam = {
      label: scenario.label,
      version: scenario.version || '1.1.2',
      reply: reply,
      event: event,
      request: function (id, kind, name, argsJson) {
        window.__requests.push({ kind: kind, name: name, args: JSON.parse(argsJson) });
        var answer = replies[name];
        if (answer === undefined) {
          answer = { error: (kind === 'command' ? 'Command ' : 'Service ') + name + ' not found' };
        }
        setTimeout(function () { reply.fire(id, JSON.stringify(answer)); }, 0);
      },
    };
    window.__emit = function (name, payload) {
      event.fire(name, JSON.stringify(payload === undefined ? null : payload));
    };
    setTimeout(function () { initialised({ objects: { mirabeam: mirabeam } }); }, 0);
  };
})();
