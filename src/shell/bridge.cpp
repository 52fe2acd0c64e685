/*
 * Carries calls between a window's page and the program, with arguments, replies and events all
 * sent as JSON text. A command call goes through the dispatcher, whose answer may come from
 * another thread and is posted back to the desktop, which finds the window by serial number. A
 * framework call (dialogs, text files, links, window moves) runs on the UI thread in a later turn
 * of the event loop and answers directly. Both kinds first check that the window still shows the
 * program's own page. Events wait in a queue until the page reports that it is ready.
 */
#include "shell/bridge.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/permissions.h"
#include "common/fs.h"
#include "common/json.h"
#include "lib/dispatcher.h"
#include "shell/app_window.h"
#include "shell/desktop_app.h"
#include "shell/reply_delivery.h"
#include "shell/scheme.h"

namespace tarnwick::shell {

namespace {

// The page receives JSON, so plain text such as an error message has to be sent as a quoted JSON
// string, not bare.
QString json_text(const std::string& text) {
  return QString::fromStdString(dump_json(ojson(text)));
}

void post_reply(const std::shared_ptr<DesktopLink>& link, quint64 serial, const QString& call_id,
                bool ok, const std::string& text) {
  // Converted here, on the thread that answered, and before the link is held.
  std::vector<QString> pieces = reply_piece_texts(text);
  // Held until the call is posted: shut_down clears `app` under the same mutex, so the desktop
  // cannot go away between the test and the post.
  std::lock_guard<std::mutex> lock(link->mutex);
  DesktopApp* app = link->app;
  // An answer that arrives after the desktop has shut down has no page to go to and is dropped.
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [app, serial, call_id, ok, pieces = std::move(pieces)]() mutable {
        app->deliver_reply(serial, call_id, ok, std::move(pieces));
      },
      Qt::QueuedConnection);
}

// Dialogs start in the home folder, which the page may write; a bare file name
// (what a save dialog proposes) is placed there. The program's working folder
// is nothing the user chose and usually lies outside what the page may reach.
QString dialog_start(const QString& proposed) {
  // With a home of /home/u, "notes.txt" becomes /home/u/notes.txt, an absolute path stays as it
  // is, and an empty proposal gives /home/u itself.
  const QString home = QDir::homePath();
  if (proposed.isEmpty()) return home;
  if (QDir::isAbsolutePath(proposed)) return proposed;
  return QDir(home).filePath(proposed);
}

// Builds Qt's filter text: name "Images" with extensions png and jpg gives "Images (*.png *.jpg)",
// and several filters are joined with ";;". Input that is not an array gives an empty text,
// meaning no filter.
QString dialog_filters(const json& filters) {
  QStringList out;
  if (!filters.is_array()) return {};
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    QString name = QString::fromStdString(f.value("name", std::string()));
    QStringList globs;
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) {
          // "*" is every file, names without a dot too (Makefile); "*.*" is not.
          QString ext = QString::fromStdString(e.get<std::string>());
          globs << (ext == "*" ? QString("*") : "*." + ext);
        }
    // A filter left without a usable extension is skipped, as empty brackets would match nothing.
    if (!globs.isEmpty()) out << name + " (" + globs.join(' ') + ")";
  }
  return out.join(";;");
}

// A missing key, a value of another type and arguments that are not an object all read as an empty
// string, so callers need only one test.
QString text_option(const json& o, const char* key) {
  if (o.is_object() && o.contains(key) && o[key].is_string())
    return QString::fromStdString(o[key].get<std::string>());
  return {};
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool bool_option(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

}  // namespace

const QString& bridge_script_source() {
  // Built on the first call and kept for the life of the program; C++ runs the initialiser of a
  // local static once even if threads race for it.
  static const QString text = [] {
    QFile channel(":/qtwebchannel/qwebchannel.js");
    QFile shim(":/shell/bridge_shim.js");
    channel.open(QIODevice::ReadOnly);
    shim.open(QIODevice::ReadOnly);
    // The newline keeps a last line without an ending, such as a comment, from swallowing the
    // start of the shim.
    QString s = QString::fromUtf8(channel.readAll()) + "\n" + QString::fromUtf8(shim.readAll());
    s.replace("@SCHEME@", kAppScheme);
    return s;
  }();
  return text;
}

Bridge::Bridge(AppWindow* window, DesktopApp* app) : QObject(window), window_(window), app_(app) {}

// Asked again at every call because a window can move to another address while its channel stays
// open.
bool Bridge::from_our_page() const { return is_app_url(window_->page()->url()); }

void Bridge::push_event(const QString& name, const QString& payload) {
  if (ready_) {
    emit appEvent(name, payload);
    return;
  }
  // A page that never subscribes must not make us hold events without bound.
  constexpr size_t kMaxHeld = 10000;
  // At the limit the oldest event makes room for the new one, so with 10000 held the queue stays
  // at 10000 and keeps the latest.
  if (held_.size() >= kMaxHeld) held_.pop_front();
  held_.emplace_back(name, payload);
}

void Bridge::send_reply(const QString& call_id, bool ok, const QString& json) {
  emit reply(call_id, ok, json);
}

void Bridge::send_reply_piece(const QString& call_id, const QString& piece) {
  emit replyPiece(call_id, piece);
}

void Bridge::hello() {
  // A new document: it holds no listeners until it registers them again.
  ready_ = false;
}

// Sends the held events in the order they came. A second call without a hello() in between does
// nothing, so no event is sent twice.
void Bridge::ready() {
  if (ready_) return;
  ready_ = true;
  // The queue is moved out before the loop, so nothing that runs during an emit can change the
  // container being walked. As `ready_` is already true, an event pushed meanwhile is emitted at
  // once.
  auto held = std::move(held_);
  // A moved-from deque has no guaranteed content; clearing it makes it empty for the next
  // document.
  held_.clear();
  for (auto& [name, payload] : held) emit appEvent(name, payload);
}

void Bridge::invoke(const QString& call_id, const QString& name, const QString& args_json) {
  if (!from_our_page()) {
    send_reply(call_id, false, json_text("Command " + name.toStdString() + " not found"));
    return;
  }
  const std::string args = args_json.toStdString();
  // Parsing with exceptions off gives a discarded value on bad JSON. Such arguments are passed on
  // as raw bytes: {"a":1} arrives as JSON, while the text a=1 arrives as its three bytes.
  json parsed = json::parse(args, nullptr, false);
  Payload payload =
      parsed.is_discarded() ? Payload::from_bytes(args) : Payload::from_json(std::move(parsed));
  // The channel captures the link and the serial, not this bridge, because a command may answer
  // after the window and its bridge are gone.
  auto link = app_->link();
  const quint64 serial = window_->serial();
  ReplyChannel channel([link, serial, call_id](bool ok, const std::string& text) {
    post_reply(link, serial, call_id, ok, text);
  });
  dispatch(name.toStdString(), std::move(payload), app_->dispatch_context(window_->label()),
           channel);
}

void Bridge::framework(const QString& call_id, const QString& op, const QString& args_json) {
  const std::string o = op.toStdString();
  // The page is checked before the label's permission for the operation, and both refusals give
  // the same text.
  if (!from_our_page() || !window_may_call(window_->label(), o)) {
    send_reply(call_id, false, json_text(operation_refused_text(window_->label(), o)));
    return;
  }
  // Dialogs run their own event loop; start them outside the channel's delivery.
  const std::string args = args_json.toStdString();
  // The arguments are captured as copies because the slot's references end before the timer fires.
  // With this bridge as context, the timer is dropped if the bridge is destroyed first.
  QTimer::singleShot(0, this, [this, call_id, o, args] { run_framework(call_id, o, args); });
}

void Bridge::run_framework(const QString& call_id, const std::string& op, const std::string& args) {
  // Bad JSON gives a discarded value, which is not an object, so each option below reads as
  // absent.
  const json a = json::parse(args, nullptr, false);
  auto ok = [&](const ojson& v) {
    send_reply(call_id, true, QString::fromStdString(dump_json(v)));
  };
  auto fail = [&](const std::string& text) { send_reply(call_id, false, json_text(text)); };
  const QString title = text_option(a, "title");
  const QString start = dialog_start(text_option(a, "defaultPath"));
  // Every path the page hands over goes through the one check, a dialog's
  // starting folder included.
  if (a.is_object() && a.contains("defaultPath") && a["defaultPath"].is_string()) {
    if (auto p = path_from_text(a["defaultPath"].get_ref<const std::string&>()); !p)
      return fail(p.error());
  }

  if (op == "plugin:dialog|open") {
    const QString filters = dialog_filters(a.is_object() ? a.value("filters", json()) : json());
    // `directory` is tested before `multiple`: if both are set the page gets one folder, and the
    // filters are not used.
    if (bool_option(a, "directory")) {
      QString dir = QFileDialog::getExistingDirectory(window_, title, start);
      return dir.isEmpty() ? ok(nullptr) : ok(dir.toStdString());
    }
    if (bool_option(a, "multiple")) {
      QStringList files = QFileDialog::getOpenFileNames(window_, title, start, filters);
      // A cancelled dialog is a successful call with null as its result, not an error; the
      // single-file and save dialogs do the same.
      if (files.isEmpty()) return ok(nullptr);
      ojson list = ojson::array();
      for (const auto& f : files) list.push_back(f.toStdString());
      return ok(list);
    }
    QString file = QFileDialog::getOpenFileName(window_, title, start, filters);
    return file.isEmpty() ? ok(nullptr) : ok(file.toStdString());
  }
  if (op == "plugin:dialog|save") {
    const QString filters = dialog_filters(a.is_object() ? a.value("filters", json()) : json());
    QString file = QFileDialog::getSaveFileName(window_, title, start, filters);
    return file.isEmpty() ? ok(nullptr) : ok(file.toStdString());
  }
  if (op == "plugin:dialog|message") {
    const QString text = text_option(a, "text");
    const QString kind = text_option(a, "kind");
    // An unknown or missing kind falls back to the information icon.
    QMessageBox::Icon icon = kind == "error"     ? QMessageBox::Critical
                             : kind == "warning" ? QMessageBox::Warning
                                                 : QMessageBox::Information;
    QMessageBox box(icon, title.isEmpty() ? QString::fromUtf8(kProductName.data()) : title, text,
                    QMessageBox::Ok, window_);
    // Waits in its own event loop until the user closes the box, so the page gets its null reply
    // only after that.
    box.exec();
    return ok(nullptr);
  }
  if (op == "plugin:fs|write_text_file" || op == "plugin:fs|read_text_file") {
    if (!a.is_object() || !a.contains("path") || !a["path"].is_string())
      return fail("invalid path argument");
    auto checked = path_from_text(a["path"].get_ref<const std::string&>());
    if (!checked) return fail(checked.error());
    const std::filesystem::path path = *checked;
    const FileScope scope = text_file_scope();
    // Reading is handled before the `text` test, as only a write carries that argument.
    if (op == "plugin:fs|read_text_file") {
      auto r = read_text_file_scoped(scope, path);
      return r ? ok(*r) : fail(r.error());
    }
    if (!a.contains("text") || !a["text"].is_string()) return fail("invalid text argument");
    auto st = write_text_file_scoped(scope, path, a["text"].get<std::string>());
    return st ? ok(nullptr) : fail(st.error());
  }
  if (op == "plugin:shell|open") {
    const QUrl url(text_option(a, "url"), QUrl::StrictMode);
    // Anything but a web link could make the desktop's handler run a program.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
      return fail("only http and https links can be opened");
    auto st = open_with_desktop(url.toString(QUrl::FullyEncoded).toStdString());
    return st ? ok(nullptr) : fail(st.error());
  }
  if (op == "plugin:window|set_focus") {
    window_->show();
    window_->raise();
    window_->activateWindow();
    return ok(nullptr);
  }
  if (op == "plugin:window|start_dragging") {
    QWindow* w = window_->windowHandle();
    // The handle is null until the native window exists, and startSystemMove returns false where
    // the platform cannot do it; both give the page an error.
    if (!w || !w->startSystemMove()) return fail("window dragging is not available");
    return ok(nullptr);
  }
  if (op == "plugin:window|close") {
    // The reply goes out before the close is even queued, since closing may take the page and its
    // channel away.
    ok(nullptr);
    QTimer::singleShot(0, window_, [w = window_] { w->close(); });
    return;
  }
  fail(op + " is not available");
}

}  // namespace tarnwick::shell
