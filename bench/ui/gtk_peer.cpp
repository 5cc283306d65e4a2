// The peer of sample_app: a plain GTK 3 window of the same size with the
// same kind of content (a picture, about 40 labels and buttons); prints
// "first-frame" once its first frame is on the X server, then "peak-kib".
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "bench/ui/peak_memory.h"

namespace {
gboolean AfterDraw(gpointer) {
  gdk_display_sync(gdk_display_get_default());
  std::printf("first-frame\n");
  std::printf("peak-kib %ld\n", bench_ui::PeakKib());
  std::fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean OnDraw(GtkWidget* w, cairo_t*, gpointer) {
  static bool once = false;
  if (!once) {
    once = true;
    g_idle_add(AfterDraw, w);
  }
  return FALSE;
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 440);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  GdkPixbuf* pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 640, 296);
  gdk_pixbuf_fill(pic, 0x1477D2FF);
  gtk_fixed_put(GTK_FIXED(fixed), gtk_image_new_from_pixbuf(pic), 0, 0);
  const char* texts[] = {"Sample Product 3.0", "A fast, small and friendly setup", "安装程序 · インストール · 설치",
                         "تثبيت البرنامج", "Русский · Deutsch · Français", "简体中文 · 繁體中文 · 日本語 · 한국어"};
  for (int i = 0; i < 34; ++i) {
    GtkWidget* label = gtk_label_new(texts[i % 6]);
    gtk_fixed_put(GTK_FIXED(fixed), label, 24 + (i % 2) * 320, 20 + (i / 2) * 12);
  }
  for (int i = 0; i < 6; ++i) {
    GtkWidget* button = gtk_button_new_with_label(i == 0 ? "Install now" : "Option");
    gtk_fixed_put(GTK_FIXED(fixed), button, 24 + i * 100, 330);
  }
  g_signal_connect(window, "draw", G_CALLBACK(OnDraw), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(pic);
  return 0;
}
