// Exceptions: the unwinder finds the frame tables of the code a throw passes through.
//
// Symbol: _dl_find_object (glibc 2.35). gcc 12's unwinder, built on a glibc that has it, asks
// only _dl_find_object for the object that holds an address and has no other way: on an older
// glibc every throw would abort. This one answers from dl_iterate_phdr (glibc 2.2.4), as the
// unwinder did before 2.35: the loaded object whose PT_LOAD segments hold the address, its
// bounds and its PT_GNU_EH_FRAME segment (.eh_frame_hdr); the unwinder reads no more (the link
// map stays null).
// Fallback: -1 (no object) where no loaded object holds the address, as glibc's does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#if DLFO_STRUCT_HAS_EH_DBASE
#error "this processor's unwinder also needs dlfo_eh_dbase, the object's data base address"
#endif

struct Search
{
    uintptr_t address;
    struct dl_find_object* result;
    int found;
};

static int HoldsAddress(const struct dl_phdr_info* info, uintptr_t address, uintptr_t* start,
                        uintptr_t* end)
{
    int holds = 0;
    *start    = UINTPTR_MAX;
    *end      = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD)
        {
            continue;
        }
        const uintptr_t first = info->dlpi_addr + segment->p_vaddr;
        const uintptr_t last  = first + segment->p_memsz;
        holds |= address >= first && address < last;
        *start = first < *start ? first : *start;
        *end   = last > *end ? last : *end;
    }
    return holds;
}

static int InspectObject(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    struct Search* search = data;
    uintptr_t start;
    uintptr_t end;
    if (!HoldsAddress(info, search->address, &start, &end))
    {
        return 0;
    }
    memset(search->result, 0, sizeof *search->result);
    search->result->dlfo_map_start = (void*)start;
    search->result->dlfo_map_end   = (void*)end;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    {
        if (info->dlpi_phdr[i].p_type == PT_GNU_EH_FRAME)
        {
            search->result->dlfo_eh_frame = (void*)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
    }
    search->found = 1;
    return 1; // stops the walk
}

int __wrap__dl_find_object(void* address, struct dl_find_object* result)
{
    struct Search search = {(uintptr_t)address, result, 0};
    dl_iterate_phdr(InspectObject, &search);
    return search.found ? 0 : -1;
}
