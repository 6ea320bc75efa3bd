// Test builds only: the web view reaches the stand-in's test names through its CONNECT tunnel and accepts its
// certificate for those names; production builds have neither.
#pragma once

#ifdef OV_TEST_PROFILE

#include <webkit2/webkit2.h>

namespace ov::shell {

// Both do nothing unless the core was routed to a stand-in (OV_TEST_STAND_IN).
void route_web_view_to_stand_in(WebKitWebsiteDataManager* data);
void allow_stand_in_certificate(WebKitWebContext* context);

}  // namespace ov::shell

#endif
