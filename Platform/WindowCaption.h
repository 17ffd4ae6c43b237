// The game window's caption, kept so that the message dialog can show it as its title.
#pragma once

// Keeps a copy of text (null keeps ""). Main thread only.
void Window_KeepCaption(const char* text);
// The kept caption; "" before any was kept. Main thread only.
const char* Window_GetCaption();
