/*
 * Decides which requests the vendor routes admit: a Referer passes only when the URL parser
 * accepts it and its host ends with one of the two vendor suffixes.
 */
#include "service/request_gate.h"

#include "platform/log.h"
#include "platform/url_host.h"
#include "service/settings.h"

bool isTrustedHost(std::string_view host) {
    return host.ends_with(productionDomainSuffix) || host.ends_with(developmentDomainSuffix);
}

bool referrerCheck(std::string_view referralURL) {
    logPrint("referrer =", referralURL);
    UrlHostResult url = urlHost(referralURL);
    bool isValid = !url.error && isTrustedHost(url.host);
    logPrint("isValid? = ", isValid);
    if (url.error) stdoutPrint("error in referral url= ", *url.error);
    return isValid;
}
