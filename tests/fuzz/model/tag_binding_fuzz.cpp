// Producer and consumer files of any content, loaded in any order and torn
// down in any order: the tag map, the placeholder rows and the consumer rows
// must never point at anything that was freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/placeholder.h"
#include "model/test_families.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned plan = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.find('\0');
    const std::string producer_text = rest.substr(0, split);
    const std::string consumer_text = split == std::string::npos ? std::string() : rest.substr(split + 1);

    clear_tag_map();
    auto fake = std::make_unique<fake_producer_c>();
    auto empty = std::make_unique<empty_consumer_c>();
    auto producer = std::make_unique<test_producer>("p", "test_m");
    auto second = std::make_unique<test_producer>("q", "test_m");
    auto consumer = std::make_unique<test_consumer>("c", "test_m");
    producer->load_from_text(producer_text);
    second->load_from_text(producer_text);
    consumer->load_from_text(consumer_text);

    if (plan & 1) {
        consumer->load_tags();
        producer->load_tags();
    } else {
        producer->load_tags();
        consumer->load_tags();
    }
    second->load_tags(); // every address is taken: refused, or taking over placeholders
    empty->on_select();
    if (producer->bunch()->tag_count() > 0)
        producer->remove_tag_prop(*producer->bunch()->at_row(0));
    producer->sort_tags(static_cast<int>(plan >> 1) % 3, plan & 8);
    for (int row = 0; row < consumer->bunch()->tag_count(); ++row)
        if (tag_c* tag = consumer->bunch()->tag_at_row(row))
            tag->describe();

    if (plan & 16)
        producer->release_tags();
    if (plan & 32)
        consumer.reset();
    if (plan & 64) {
        clear_fake_producer();
        clear_tag_map();
    }
    producer.reset();
    second.reset();
    consumer.reset();
    empty->on_select();
    empty.reset();
    fake.reset();
    clear_tag_map();
    return 0;
}
