// The public header compiles on its own as strict C++.
#include "tallybird_core.h"

int tallybirdHeaderCheckCxx();
int tallybirdHeaderCheckCxx()
{
    tallybird_message message{nullptr, 0};
    tallybird_post_fn post = nullptr;
    return message.length + (post ? 1 : 0);
}
