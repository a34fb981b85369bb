/*
 * Frees what a removed producer or consumer holds, releasing a producer's tags before its
 * diagnostic tags.
 */
#include "modules/module_release.h"

#include "model/module.h"
#include "modules/gateway/corlex_m.h"

void release_removed_producer(producer_c& module)
{
    module.release_tags();
    delete_module_diagnostic_tags(&module);
}

void release_removed_consumer(consumer_c& module)
{
    delete_module_diagnostic_tags(&module);
}
