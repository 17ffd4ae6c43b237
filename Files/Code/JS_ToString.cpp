// JS_ToString: a value converted to text the script way.
#include <cmath>

#include "Files/Base/Dtoa.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

// Switches on the masked kind and writes the text into out. Numeric kinds share one path through a
// double, while an object is first reduced to a primitive and then passed through this function
// again. Only that object path can return a status other than JS_CONVERT_OK.
int32_t JS_ToString(RValue* out, const RValue* value) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
        RValue number;
        RValue_SetReal(&number, 0.0);
        JS_ToNumber(&number, value, false);
        double d = number.val;
        if (std::isnan(d)) {
            QxCreateString(out, "NaN");
        } else if (std::isinf(d)) {
            QxCreateString(out, d < 0 ? "-Infinity" : "Infinity");
        } else if (d == 0.0) {
            // Negative zero compares equal to 0.0 as well, so it gives "0" without a sign.
            QxCreateString(out, "0");
        } else {
            char buffer[256];
            Dtoa_FormatShortest(buffer, &d, 0, int32_t(sizeof buffer));
            QxCreateString(out, buffer);
        }
        return JS_CONVERT_OK;
    }
    case VALUE_STRING:
        out->kind = value->kind;
        out->flags = value->flags;
        RValue_CopyPayload(out, value);
        return JS_CONVERT_OK;
    case VALUE_UNDEFINED:
        QxCreateString(out, "undefined");
        return JS_CONVERT_OK;
    case VALUE_NULL:
        QxCreateString(out, "null");
        return JS_CONVERT_OK;
    case VALUE_BOOL:
        QxCreateString(out, value->val != 0.0 ? "true" : "false");
        return JS_CONVERT_OK;
    case VALUE_OBJECT: {
        RValue primitive = {{0.0}, 0, VALUE_UNDEFINED};
        // Releases the primitive on both ways out, the early return included, and only after the
        // nested call has read it.
        RValueRelease release{&primitive};
        const int32_t status = F_JS_ToPrimitive(&primitive, value, JS_HINT_STRING);
        // A failed conversion goes back to the caller before anything here has written to out.
        if (status != JS_CONVERT_OK) return status;
        // A primitive 5, for example, takes the number path and gives "5".
        return JS_ToString(out, &primitive);
    }
    default:
        QxCreateString(out, "[[unknown]]");
        return JS_CONVERT_OK;
    }
}
