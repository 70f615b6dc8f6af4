// The GTK 3 side of the platform's message box: one user interface thread, started with the first
// box, owns GTK for the rest of the process; callers on any thread hand it a box and wait. GTK
// must only ever be used from one thread, and engine threads come and go.
#include "message_box_gtk.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr int kTimedOutResponse = -100;  // not one of GTK's own responses

struct Request {
  const VellocGtkBox* box = nullptr;
  int status = VELLOC_GTK_NO_DISPLAY;
  int button = 0;
  bool done = false;
};

struct UiThread {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Request*> queue;
  bool started = false;
};

// Never destroyed: the thread waits on it until the process ends.
UiThread& Ui() {
  static UiThread* ui = new UiThread;
  return *ui;
}

GtkMessageType MessageType(int icon) {
  switch (icon) {
    case VELLOC_GTK_ICON_ERROR: return GTK_MESSAGE_ERROR;
    case VELLOC_GTK_ICON_QUESTION: return GTK_MESSAGE_QUESTION;
    case VELLOC_GTK_ICON_WARNING: return GTK_MESSAGE_WARNING;
    case VELLOC_GTK_ICON_INFO: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

gboolean OnTimeLimit(gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), kTimedOutResponse);
  return G_SOURCE_REMOVE;
}

void Show(Request& request) {
  const VellocGtkBox& box = *request.box;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageType(box.icon), GTK_BUTTONS_NONE,
                                             "%s", box.text ? box.text : "");
  gtk_window_set_title(GTK_WINDOW(dialog), box.caption ? box.caption : "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(dialog), box.closeButton != 0);
  for (int i = 0; i < box.buttonCount && i < VELLOC_GTK_MAX_BUTTONS; i++) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttonLabels[i], box.buttonIds[i]);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), box.defaultButton);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), box.defaultButton)) {
    gtk_widget_grab_focus(button);
  }
  const guint timer = g_timeout_add(static_cast<guint>(box.timeoutMs > 0 ? box.timeoutMs : 1), OnTimeLimit, dialog);
  int response = 0;
  for (;;) {
    response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == kTimedOutResponse) break;
    if (response == GTK_RESPONSE_DELETE_EVENT || response == GTK_RESPONSE_NONE) {
      if (box.closeButton == 0) continue;  // a box without a way out but its buttons
      response = box.closeButton;
    }
    break;
  }
  if (response == kTimedOutResponse) {
    request.status = VELLOC_GTK_TIMED_OUT;
  } else {
    g_source_remove(timer);
    request.status = VELLOC_GTK_ANSWERED;
    request.button = response;
  }
  gtk_widget_destroy(dialog);
  // Let the window go away on the screen before the caller goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void ThreadMain() {
  const bool display = gtk_init_check(nullptr, nullptr) != FALSE;
  UiThread& ui = Ui();
  std::unique_lock<std::mutex> lock(ui.mutex);
  for (;;) {
    ui.changed.wait(lock, [&] { return !ui.queue.empty(); });
    Request* request = ui.queue.front();
    ui.queue.pop_front();
    lock.unlock();
    if (display) Show(*request);
    lock.lock();
    request->done = true;
    ui.changed.notify_all();
  }
}

}  // namespace

extern "C" int VellocGtk_MessageBox(const VellocGtkBox* box, int* button) {
  if (!box || !button) return VELLOC_GTK_NO_DISPLAY;
  UiThread& ui = Ui();
  Request request;
  request.box = box;
  std::unique_lock<std::mutex> lock(ui.mutex);
  if (!ui.started) {
    std::thread(ThreadMain).detach();
    ui.started = true;
  }
  ui.queue.push_back(&request);
  ui.changed.notify_all();
  ui.changed.wait(lock, [&] { return request.done; });
  *button = request.button;
  return request.status;
}
