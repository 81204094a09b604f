// The port component's failure to open a port; one of seven fixed messages.
#pragma once

#include "platform/Exception.h"

class ECommsError : public platform::Exception {
public:
    using platform::Exception::Exception;
};
