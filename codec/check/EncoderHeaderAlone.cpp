// Compiled with only the project root and codec/ on the include path: the
// encoder's header needs nothing else.
#include "CKV263Encoder.h"

int EncoderHeaderAloneMode(CKV263Encoder& encoder)
{
    return encoder.GetMode();
}
