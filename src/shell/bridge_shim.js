// Injected at document creation after qwebchannel.js. Defines the one object
// the page talks to the backend through. Only our own pages get a bridge.
(function () {
  'use strict';
  if (window.location.protocol !== '@SCHEME@:' || window.__TARNWICK__) return;
  if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;

  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var dropListeners = new Map();
  var nextListener = 1;
  var bridge = null;
  var waiting = [];
  var readySent = false;
  var readyWanted = false;

  function whenUp(fn) {
    if (bridge) fn(bridge);
    else waiting.push(fn);
  }

  function parse(text) {
    if (text === '' || text === undefined || text === null) return null;
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  function call(kind, name, args) {
    return new Promise(function (resolve, reject) {
      var body;
      try {
        body = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      var id = String(nextId++);
      pending.set(id, { resolve: resolve, reject: reject });
      whenUp(function (b) {
        if (kind === 'invoke') b.invoke(id, String(name), body);
        else b.framework(id, String(name), body);
      });
    });
  }

  // Events that arrive before the page subscribes are held by the backend; it
  // lets go of them once the page has registered its first listener, after the
  // rest of that synchronous batch of registrations had a chance to run.
  function wantReady() {
    if (readySent || readyWanted) return;
    readyWanted = true;
    setTimeout(function () {
      whenUp(function (b) {
        if (readySent) return;
        readySent = true;
        b.ready();
      });
    }, 0);
  }

  function subscribe(map, key, cb) {
    if (typeof cb !== 'function') return Promise.reject('listener must be a function');
    var m = map.get(key);
    if (!m) {
      m = new Map();
      map.set(key, m);
    }
    var lid = nextListener++;
    m.set(lid, cb);
    wantReady();
    return Promise.resolve(function () {
      var cur = map.get(key);
      if (cur) cur.delete(lid);
    });
  }

  function deliver(map, key, value) {
    var m = map.get(key);
    if (!m) return;
    Array.from(m.values()).forEach(function (cb) {
      try {
        cb(value);
      } catch (e) {
        console.error(e);
      }
    });
  }

  var host = {
    invoke: function (name, args) {
      return call('invoke', name, args);
    },
    listen: function (event, cb) {
      return subscribe(listeners, String(event), cb);
    },
    dialog: {
      open: function (options) {
        return call('framework', 'plugin:dialog|open', options || {});
      },
      save: function (options) {
        return call('framework', 'plugin:dialog|save', options || {});
      },
      message: function (text, options) {
        var o = Object.assign({}, options || {}, { text: String(text) });
        return call('framework', 'plugin:dialog|message', o).then(function () {});
      },
    },
    fs: {
      writeTextFile: function (path, text) {
        return call('framework', 'plugin:fs|write_text_file', { path: path, text: text }).then(
          function () {}
        );
      },
      readTextFile: function (path) {
        return call('framework', 'plugin:fs|read_text_file', { path: path });
      },
    },
    shell: {
      open: function (url) {
        return call('framework', 'plugin:shell|open', { url: url }).then(function () {});
      },
    },
    window: {
      setFocus: function () {
        return call('framework', 'plugin:window|set_focus', {}).then(function () {});
      },
      startDragging: function () {
        return call('framework', 'plugin:window|start_dragging', {}).then(function () {});
      },
      close: function () {
        return call('framework', 'plugin:window|close', {}).then(function () {});
      },
    },
    onFileDrop: function (cb) {
      return subscribe(dropListeners, 'drop', cb);
    },
  };
  Object.freeze(host.dialog);
  Object.freeze(host.fs);
  Object.freeze(host.shell);
  Object.freeze(host.window);
  Object.defineProperty(window, '__TARNWICK__', {
    value: Object.freeze(host),
    writable: false,
    configurable: false,
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    var b = channel.objects.tarnwick;
    // A long reply comes in pieces ahead of its last one, which settles it.
    b.replyPiece.connect(function (id, piece) {
      var p = pending.get(id);
      if (p) (p.pieces || (p.pieces = [])).push(piece);
    });
    b.reply.connect(function (id, ok, json) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (p.pieces) {
        p.pieces.push(json);
        json = p.pieces.join('');
        p.pieces = null;
      }
      var v = parse(json);
      if (ok) p.resolve(v);
      else p.reject(v);
    });
    b.appEvent.connect(function (name, json) {
      deliver(listeners, name, parse(json));
    });
    b.fileDrop.connect(function (paths) {
      deliver(dropListeners, 'drop', Array.from(paths));
    });
    b.hello();
    bridge = b;
    var q = waiting;
    waiting = [];
    q.forEach(function (fn) {
      fn(b);
    });
  });
})();
