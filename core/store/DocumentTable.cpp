/*
 * Keeps each document record in a TableSlot inside blocks of kBlockSlots slots, each block reached
 * through its own atomic pointer and allocated when put() first writes a named record into it.
 * put() turns a DocumentRecord into a slot through storeInSlot, and get() rebuilds a zeroed record
 * from it through copyFromSlot. Both run under m_mutex, as do the name, kind, last-check and
 * last-count accessors. The status operations and generation() take no lock: they rely on each
 * block pointer being published once with release order, and on the atomic status and generation
 * counters. A slot is used only while its displayName, read up to its first NUL, is non-empty.
 */
#include "core/store/DocumentTable.h"

#include "common/FixedText.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

namespace sentorix
{

// A record as the table keeps it. The status is apart, reached atomically; each text field is
// kept up to its last byte that is not zero, so bytes after a terminator (a file may hold any)
// are kept too and the record written back is the record read.
struct TableSlot {
    // Atomic so that workers can read, set and claim it without m_mutex; put() and get() move it
    // separately from the other fields.
    std::atomic<int32_t> status{0};
    int32_t kind = 0;
    int32_t useAccount = 0;
    int32_t countMode = 0;
    int32_t lastCount = 0;
    int32_t middleMode = 0;
    // Indexed in the order of kTextFields; a string may hold NUL bytes inside, since it is kept up
    // to the last non-zero byte.
    std::string texts[8];
    // Reset by every put(), so a stamp and digest never outlive the record they were taken for.
    std::optional<DocumentTable::LoadedFile> loaded;
};

namespace
{

// Where one text field lies in DocumentRecord, so that storeInSlot and copyFromSlot can walk all
// eight fields by offset.
struct TextField {
    std::size_t offset;
    std::size_t size;
};

// The record's text fields, in the order of TableSlot::texts.
constexpr TextField kTextFields[] = {
    {offsetof(DocumentRecord, location), sizeof DocumentRecord::location},
    {offsetof(DocumentRecord, displayName), sizeof DocumentRecord::displayName},
    {offsetof(DocumentRecord, userName), sizeof DocumentRecord::userName},
    {offsetof(DocumentRecord, password), sizeof DocumentRecord::password},
    {offsetof(DocumentRecord, lastCheck), sizeof DocumentRecord::lastCheck},
    {offsetof(DocumentRecord, countString), sizeof DocumentRecord::countString},
    {offsetof(DocumentRecord, middleStart), sizeof DocumentRecord::middleStart},
    {offsetof(DocumentRecord, middleEnd), sizeof DocumentRecord::middleEnd},
};
static_assert(std::size(kTextFields) == std::extent_v<decltype(TableSlot::texts)>);
// Sums the eight field sizes: seven of 512 and one of 1024 make 4608, and the six numbers add 24,
// for the 4632 bytes of a record.
constexpr std::size_t textFieldBytes()
{
    std::size_t total = 0;
    for (const TextField& field : kTextFields)
        total += field.size;
    return total;
}
// The text fields and the six numbers of a TableSlot are the whole record: none is left out.
static_assert(textFieldBytes() + 6 * sizeof(int32_t) == sizeof(DocumentRecord));
// Positions in kTextFields: displayName is the second entry and lastCheck the fifth.
constexpr std::size_t kDisplayNameText = 1;
constexpr std::size_t kLastCheckText = 4;

// The length of a field without its trailing zero bytes.
std::size_t heldLength(const char* field, std::size_t size)
{
    // Drops zero words eight bytes at a time, then single bytes. For a 512-byte field holding
    // "abc", the word loop stops at size 8 because bytes 0..7 hold the letters, and the byte loop
    // trims to 3. memcpy reads the word without needing alignment.
    while (size >= sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, field + size - sizeof word, sizeof word);
        if (word != 0)
            break;
        size -= sizeof word;
    }
    // An all-zero field gives 0, so keepField stores an empty string.
    while (size > 0 && field[size - 1] == '\0')
        --size;
    return size;
}

void keepField(std::string& text, const char* field, std::size_t size)
{
    text.assign(field, heldLength(field, size));
}

// Every field but the status, which the callers move atomically.
void storeInSlot(TableSlot& slot, const DocumentRecord& record)
{
    // The status is left out; put() stores it atomically after this.
    slot.kind = record.kind;
    slot.useAccount = record.useAccount;
    slot.countMode = record.countMode;
    slot.lastCount = record.lastCount;
    slot.middleMode = record.middleMode;
    const auto* bytes = reinterpret_cast<const char*>(&record);
    for (std::size_t f = 0; f < std::size(kTextFields); ++f)
        keepField(slot.texts[f], bytes + kTextFields[f].offset, kTextFields[f].size);
}

// Into an all-zero record: every field but the status.
void copyFromSlot(DocumentRecord& record, const TableSlot& slot)
{
    // Relies on the record being all zero beforehand: the bytes after each kept text stay zero,
    // which restores the field byte for byte. No text is longer than its field, because keepField
    // kept at most the field's size.
    record.kind = slot.kind;
    record.useAccount = slot.useAccount;
    record.countMode = slot.countMode;
    record.lastCount = slot.lastCount;
    record.middleMode = slot.middleMode;
    auto* bytes = reinterpret_cast<char*>(&record);
    for (std::size_t f = 0; f < std::size(kTextFields); ++f)
        std::memcpy(bytes + kTextFields[f].offset, slot.texts[f].data(), slot.texts[f].size());
}

// The displayName as fieldText() reads it: up to its first terminator.
std::string_view slotName(const TableSlot& slot)
{
    // A field that starts with NUL reads as empty, and so as free, even when later bytes are held.
    const std::string_view name = slot.texts[kDisplayNameText];
    return name.substr(0, name.find('\0'));
}

} // namespace

// A capacity of zero or less gives an empty table. With 8192 slots there are (8192 + 31) / 32 =
// 256 blocks, and with 100 slots there are 4.
DocumentTable::DocumentTable(int capacity) : m_capacity(capacity > 0 ? capacity : 0)
{
    if (m_capacity == 0)
        return;
    m_blockCount = (m_capacity + kBlockSlots - 1) / kBlockSlots;
    m_blocks.reset(new (std::nothrow) std::atomic<TableSlot*>[m_blockCount]);
    m_generations.reset(new (std::nothrow) std::atomic<uint32_t>[m_capacity]);
    // On a failed allocation the capacity becomes 0, so every later index check fails and
    // findFreeSlot returns -1.
    if (!m_blocks || !m_generations) {
        m_capacity = 0;
        m_blockCount = 0;
        return;
    }
    // Relaxed stores suffice: no other thread can reach the table while its constructor runs.
    for (int b = 0; b < m_blockCount; ++b)
        m_blocks[b].store(nullptr, std::memory_order_relaxed);
    for (int i = 0; i < m_capacity; ++i)
        m_generations[i].store(0, std::memory_order_relaxed);
}

DocumentTable::~DocumentTable()
{
    for (int b = 0; b < m_blockCount; ++b)
        delete[] m_blocks[b].load(std::memory_order_relaxed);
}

// The caller checks the index range. The acquire load pairs with the release store in
// slotForWrite, so a reader sees the block's constructed slots.
TableSlot* DocumentTable::slot(int index) const
{
    TableSlot* block = m_blocks[index / kBlockSlots].load(std::memory_order_acquire);
    return block ? block + index % kBlockSlots : nullptr;
}

// Runs under m_mutex, so two writers never both allocate the same block.
TableSlot* DocumentTable::slotForWrite(int index)
{
    std::atomic<TableSlot*>& entry = m_blocks[index / kBlockSlots];
    TableSlot* block = entry.load(std::memory_order_acquire);
    if (!block) {
        // A new block's slots are empty records, free until named.
        block = new (std::nothrow) TableSlot[kBlockSlots];
        if (!block)
            return nullptr;
        entry.store(block, std::memory_order_release);
    }
    return block + index % kBlockSlots;
}

bool DocumentTable::isUsed(int index) const
{
    if (index < 0 || index >= m_capacity)
        return false;
    std::lock_guard lock(m_mutex);
    const TableSlot* record = slot(index);
    return record && !slotName(*record).empty();
}

DocumentRecord DocumentTable::get(int index) const
{
    std::optional<LoadedFile> loaded;
    return get(index, loaded);
}

Document DocumentTable::document(int index) const
{
    return documentOf(get(index));
}

// loaded is reset first, so an index out of range or an unallocated block gives nullopt with an
// all-zero record.
DocumentRecord DocumentTable::get(int index, std::optional<LoadedFile>& loaded) const
{
    loaded.reset();
    DocumentRecord copy{};
    if (index < 0 || index >= m_capacity)
        return copy;
    std::lock_guard lock(m_mutex);
    const TableSlot* record = slot(index);
    if (!record)
        return copy;
    copyFromSlot(copy, *record);
    // Another thread may change the status right after this read, since workers set it without the
    // lock.
    copy.status = record->status.load();
    loaded = record->loaded;
    return copy;
}

void DocumentTable::setLoadedFile(int index, const LoadedFile& file)
{
    if (index < 0 || index >= m_capacity)
        return;
    std::lock_guard lock(m_mutex);
    if (TableSlot* record = slot(index))
        record->loaded = file;
}

// A record with an empty displayName never allocates a block: slot() then returns null and nothing
// is written, as that slot already reads as free.
void DocumentTable::put(int index, const DocumentRecord& record)
{
    if (index < 0 || index >= m_capacity)
        return;
    std::lock_guard lock(m_mutex);
    // An all-zero record into a block never allocated leaves it so: the slot is free already.
    TableSlot* target = record.displayName[0] != '\0' ? slotForWrite(index) : slot(index);
    if (!target)
        return;
    storeInSlot(*target, record);
    target->loaded.reset();
    target->status.store(record.status);
    // Bumped only when a slot was actually written, after the fields, so a worker comparing
    // generations after its check sees any put() or clear() that ran meanwhile.
    m_generations[index].fetch_add(1, std::memory_order_acq_rel);
}

uint32_t DocumentTable::generation(int index) const
{
    if (index < 0 || index >= m_capacity)
        return 0;
    return m_generations[index].load(std::memory_order_acquire);
}

// Frees the slot and, where its block exists, bumps its generation.
void DocumentTable::clear(int index)
{
    put(index, DocumentRecord{});
}

std::string DocumentTable::displayName(int index) const
{
    if (index < 0 || index >= m_capacity)
        return {};
    std::lock_guard lock(m_mutex);
    const TableSlot* record = slot(index);
    return record ? std::string(slotName(*record)) : std::string();
}

int32_t DocumentTable::kind(int index) const
{
    if (index < 0 || index >= m_capacity)
        return 0;
    std::lock_guard lock(m_mutex);
    const TableSlot* record = slot(index);
    return record ? record->kind : 0;
}

// Takes no lock; an unused or unallocated slot reads as Checked (0).
DocumentStatus DocumentTable::status(int index) const
{
    if (index < 0 || index >= m_capacity)
        return DocumentStatus::Checked;
    const TableSlot* record = slot(index);
    return record ? static_cast<DocumentStatus>(record->status.load()) : DocumentStatus::Checked;
}

void DocumentTable::setStatus(int index, DocumentStatus status)
{
    if (index < 0 || index >= m_capacity)
        return;
    if (TableSlot* record = slot(index))
        record->status.store(static_cast<int32_t>(status));
}

// When two workers race for one Waiting document, only one compare-exchange succeeds; any other
// status leaves the slot unchanged.
bool DocumentTable::claim(int index)
{
    if (index < 0 || index >= m_capacity)
        return false;
    TableSlot* record = slot(index);
    if (!record)
        return false;
    int32_t expected = static_cast<int32_t>(DocumentStatus::Waiting);
    return record->status.compare_exchange_strong(expected,
                                                  static_cast<int32_t>(DocumentStatus::Retrieving));
}

// The text is put into a field-sized buffer before the lock is taken, so the slot never keeps more
// than the field's 512 bytes. Neither the generation nor the loaded file changes.
void DocumentTable::setLastCheck(int index, const std::string& timeText)
{
    if (index < 0 || index >= m_capacity)
        return;
    char field[sizeof DocumentRecord::lastCheck];
    setFieldText(field, timeText);
    std::lock_guard lock(m_mutex);
    if (TableSlot* record = slot(index))
        keepField(record->texts[kLastCheckText], field, sizeof field);
}

// Changes neither the generation nor the loaded file, unlike put().
void DocumentTable::setLastCount(int index, int32_t count)
{
    if (index < 0 || index >= m_capacity)
        return;
    std::lock_guard lock(m_mutex);
    if (TableSlot* record = slot(index))
        record->lastCount = count;
}

// The first index of an unallocated block counts as free.
int DocumentTable::findFreeSlot() const
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < m_capacity; ++i) {
        const TableSlot* record = slot(i);
        if (!record || slotName(*record).empty())
            return i;
    }
    return -1;
}

} // namespace sentorix
