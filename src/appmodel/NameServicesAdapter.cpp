/*
 * Forwards both calls to the probing subsystem's resolvers and keeps no state, so all instances
 * act on the same cache and resolver.
 */
#include "appmodel/NameServicesAdapter.h"

#include "probing/NameResolver.h"
#include "probing/ReverseResolver.h"

namespace sl {

void SystemNameServices::clearCache() {
    NameResolver::clearCache();
}

void SystemNameServices::reverseLookup(const std::string& address, bool findLocalNames,
                                       ReverseCompletion completion) {
    ReverseResolver::shared().resolve(address, findLocalNames, std::move(completion));
}

} // namespace sl
