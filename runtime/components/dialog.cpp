/*
 * Sets up the dialog component's Dialogs state and page script, and shows a native folder chooser.
 * pick_folder does its work on the main thread: it builds the chooser with an optional parent
 * window and hands a heap FolderChooser to the response handler. on_folder_response takes it back,
 * reads the chosen path, tears the dialog down and calls done once.
 */
#include "shell/components/dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "page_script_sources.hpp"
#include "shell/gobject.hpp"
#include "shell/main_thread.hpp"

namespace shell::dialog {
namespace {

// One open chooser; owned by its response handler from the moment it is shown.
struct FolderChooser {
  GRef<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::string>)> done;
  // Kept so the handler can disconnect itself before the dialog is destroyed.
  gulong response_handler = 0;
};

std::optional<std::string> chosen_folder(GtkFileChooser* chooser) {
  auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(chooser));
  // No file, no local path or a non-UTF-8 path all give nothing, the same as a cancel.
  if (!file) return std::nullopt;
  GCharPtr path(g_file_get_path(file.get()));
  if (!path || !g_utf8_validate(path.get(), -1, nullptr)) return std::nullopt;
  return std::string(path.get());
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Retakes ownership; the chooser, its dialog reference and done are freed on return.
  std::unique_ptr<FolderChooser> chooser(static_cast<FolderChooser*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) path = chosen_folder(GTK_FILE_CHOOSER(dialog));
  // Disconnected first, so no later response can reach the freed chooser.
  g_signal_handler_disconnect(dialog, chooser->response_handler);
  gtk_native_dialog_destroy(dialog);
  // Called last, once the dialog is gone; path is empty for any response but accept.
  chooser->done(std::move(path));
}

}  // namespace

Component component() {
  return Component{.name = "dialog",
                   .setup = [](App& app) -> Result<void> {
                     app.manage(std::make_shared<Dialogs>(app.config().product_name));
                     return {};
                   },
                   .page_script = std::string(js::dialog_js)};
}

void pick_folder(App& app, FolderRequest request, std::function<void(std::optional<std::string>)> done) {
  // app is captured by reference, so it must outlive the posted task.
  post_to_main([&app, request = std::move(request), done = std::move(done)]() mutable {
    GtkWindow* parent = nullptr;
    if (request.parent)
      if (Window* w = app.window(*request.parent); w && w->widget) parent = GTK_WINDOW(w->widget);
    auto chooser = std::make_unique<FolderChooser>();
    chooser->dialog = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    chooser->done = std::move(done);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser->dialog.get()), FALSE);
    chooser->response_handler =
        g_signal_connect(chooser->dialog.get(), "response", G_CALLBACK(on_folder_response), chooser.get());
    // Ownership passes to the response handler on the next line; from then only on_folder_response
    // frees the chooser.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser->dialog.get()));
    (void)chooser.release();
  });
}

}  // namespace shell::dialog
