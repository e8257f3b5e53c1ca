// Served in place of Qt's qwebchannel.js. It publishes a scripted "mirabeam" object built
// from window.__scenario (set by the test before the page loads):
//   { label, version, replies: { <command or service name>: <answer> } }
// An answer is {"ok": …}, {"error": "…"}, {"pending": true} (never answered until the test
// calls window.__answer(name, answer)), or a list of answers given one per call (the last
// one repeats). window.__setReply(name, answer) changes an answer while the page runs.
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
    var replies = Object.assign({}, scenario.replies || {});
    var held = {}; // name -> ids of requests waiting for window.__answer
    var reply = signal();
    var event = signal();

    function next(name) {
      var answer = replies[name];
      if (Array.isArray(answer)) return answer.length > 1 ? answer.shift() : answer[0];
      return answer;
    }

    var mirabeam = {
      label: scenario.label,
      version: scenario.version || '1.1.2',
      reply: reply,
      event: event,
      request: function (id, kind, name, argsJson) {
        window.__requests.push({ kind: kind, name: name, args: JSON.parse(argsJson) });
        var answer = next(name);
        if (answer === undefined) {
          answer = { error: (kind === 'command' ? 'Command ' : 'Service ') + name + ' not found' };
        }
        if (answer && answer.pending) {
          (held[name] = held[name] || []).push(id);
          return;
        }
        setTimeout(function () { reply.fire(id, JSON.stringify(answer)); }, 0);
      },
    };
    window.__emit = function (name, payload) {
      event.fire(name, JSON.stringify(payload === undefined ? null : payload));
    };
    window.__answer = function (name, answer) {
      (held[name] || []).splice(0).forEach(function (id) { reply.fire(id, JSON.stringify(answer)); });
    };
    window.__setReply = function (name, answer) { replies[name] = answer; };
    setTimeout(function () { initialised({ objects: { mirabeam: mirabeam } }); }, 0);
  };
})();
