// One-line text of a fact, for the host's fact log and for tests:
//   name key="/apps/x" value=5
#pragma once

#include "zeb/fact.h"

#include <string>
#include <vector>

std::string describe_value(const GValue *value);
std::string describe_fact(ZebFact *fact);
// Every fact of that name, one text each, in the store's order.
std::vector<std::string> describe_facts(ZebFactStore *store, const char *name);
