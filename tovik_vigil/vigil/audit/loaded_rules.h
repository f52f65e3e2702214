// The audit rules that the running kernel holds, read as `auditctl -l`
// reads them: a request over the audit netlink socket (AUDIT_LIST_RULES),
// then one reply per rule, in the form the kernel compares rules in. Plain
// C++.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

namespace tovik::audit {

/// The identities (rule_identity) of the rules that the running kernel
/// holds, or nothing when it cannot be asked: the process is not root, the
/// kernel has no audit support, it refuses the request (a container), or
/// its answer does not come complete within a few seconds.
std::optional<std::unordered_set<std::string>> loaded_rules();

/// The identity of one rule of the kernel's listing, from the `size` bytes
/// at `payload`: the payload of an AUDIT_LIST_RULES reply, a struct
/// audit_rule_data and its strings. Nothing when the payload is shorter
/// than that, or names more fields than a rule holds.
std::optional<std::string> listed_rule(const void* payload, std::size_t size);

}  // namespace tovik::audit
