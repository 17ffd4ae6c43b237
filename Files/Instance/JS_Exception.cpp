#include "Files/Instance/JS_Exception.h"

RValue g_UnhandledExceptionHandler = {{0.0}, 0, VALUE_UNDEFINED};
