#pragma once
// State of the runtime's own kept on a toolkit object, living as long as the object does.
#include <glib-object.h>

namespace shell {

// The `T` kept on `object` under `key`, made on first use and deleted with the object.
template <typename T>
T& object_data(gpointer object, const char* key) {
  auto* data = static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
  if (!data) {
    data = new T();
    g_object_set_data_full(G_OBJECT(object), key, data, [](gpointer p) { delete static_cast<T*>(p); });
  }
  return *data;
}

}  // namespace shell
