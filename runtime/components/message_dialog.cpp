/*
 * Shows a two-button message dialog and reports whether its OK button answered. show_message posts
 * to the main thread and starts a detached thread that waits on a oneshot for the pressed button's
 * label. It then builds the GTK dialog, whose response handler sends that label and destroys the
 * widget. The waiting thread compares the label with the OK label and calls answered, off the main
 * thread.
 */
#include <gtk/gtk.h>

#include <memory>
#include <system_error>
#include <thread>

#include "shell/components/dialog.hpp"
#include "shell/main_thread.hpp"
#include "shell/oneshot.hpp"

namespace shell::dialog {
namespace {

// The label of the button that answered; owned by the response handler while the dialog is open.
struct OpenDialog {
  MessageDialog dialog;
  OneshotSender<std::string> pressed;
};

void on_response(GtkDialog* widget, gint response, gpointer data) {
  // Retakes ownership; the record is freed once the label is sent.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Anything but OK is the declining button: Cancel, and the close request (DELETE_EVENT).
  open->pressed.send(response == GTK_RESPONSE_OK ? open->dialog.ok_label : open->dialog.cancel_label);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

void make_labels_selectable(GtkWidget* message_area) {
  // The list is freed below; the children it names are not.
  GList* children = gtk_container_get_children(GTK_CONTAINER(message_area));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  g_list_free(children);
}

void show_on_main(std::unique_ptr<OpenDialog> open) {
  const MessageDialog& d = open->dialog;
  GtkWidget* widget =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", d.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), d.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), d.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(widget), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  // Selectable labels let the user copy the text.
  make_labels_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget)));
  // From here the response handler owns the record and frees it.
  g_signal_connect(widget, "response", G_CALLBACK(on_response), open.release());
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace

MessageDialog Dialogs::message_dialog(std::string message) const {
  // The title defaults to the product name given to the Dialogs constructor.
  return MessageDialog{.message = std::move(message), .title = default_title_, .ok_label = "Ok", .cancel_label = "Cancel"};
}

void Dialogs::show_message(MessageDialog dialog, std::function<void(bool accepted)> answered) const {
  post_to_main([dialog = std::move(dialog), answered = std::move(answered)]() mutable {
    auto [pressed, answer] = make_oneshot<std::string>();
    // Copied now, because dialog is moved into the open record below.
    const std::string accepting = dialog.ok_label;
    try {
      std::thread([answer = std::move(answer), accepting, answered = std::move(answered)]() mutable {
        // Compares label text: with both labels "Ok", either button counts as accepted. When wait
        // yields no label, answered is not called.
        if (auto label = answer.wait()) answered(*label == accepting);
      }).detach();
    } catch (const std::system_error&) {
      return;  // no thread to wait on: nothing is shown and `answered` is dropped
    }
    // Shown only after the waiter thread started, so a failed thread start shows no dialog.
    show_on_main(std::make_unique<OpenDialog>(OpenDialog{.dialog = std::move(dialog), .pressed = std::move(pressed)}));
  });
}

}  // namespace shell::dialog
