#pragma once

// The NameServices port on the probing subsystem's shared name cache and reverse resolver.
// clearCache() takes the cache's lock; reverse answers arrive on the resolver's threads.

#include "appmodel/Ports.h"

namespace sl {

class SystemNameServices : public NameServices {
public:
    void clearCache() override;
    void reverseLookup(const std::string& address, bool findLocalNames,
                       ReverseCompletion completion) override;
};

} // namespace sl
