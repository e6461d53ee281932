#pragma once

namespace tallybird::core {

class CoreApp;
class Dispatcher;

// Registers every call of the call table: the implemented ones on `app`, the others as
// "unsupported call".
void registerCalls(Dispatcher &dispatcher, CoreApp &app);

} // namespace tallybird::core
