/* The public header compiles on its own as strict C. */
#include "tallybird_core.h"

int tallybird_header_check_c(void);
int tallybird_header_check_c(void)
{
    tallybird_message message = {0, 0};
    return message.length + (int)sizeof(tallybird_host_api);
}
