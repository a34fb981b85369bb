#pragma once
// What a module gives up when it leaves the open document, before the
// document's list lets go of it. The shell calls these on removal.
class consumer_c;
class producer_c;

// Tags with consumers pass to the placeholder producer, the others leave the
// tag map; then the module's diagnostic tags are deleted.
void release_removed_producer(producer_c& module);
// The module's diagnostic tags are deleted; its destructor unsubscribes its tags.
void release_removed_consumer(consumer_c& module);
