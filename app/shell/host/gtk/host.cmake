# The GTK and WebKitGTK host (filled below).
