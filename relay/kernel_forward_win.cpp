// Windows has no socket-to-socket move without a copy that suits a blocking pump (TransmitFile
// sends files): its pumps copy (see kernel_forward.h).
#include "relay/kernel_forward.h"

std::optional<KernelForwardEnd> forward_in_kernel(Socket&, Socket&) { return std::nullopt; }
