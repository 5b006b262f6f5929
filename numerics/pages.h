// Giving the memory of a large array back to the system while the array is
// still being read: a loader that turns one large array into another holds
// both whole only if it waits for the end to free the first.
#pragma once

// Gives the pages that lie wholly inside [begin, end) back to the system;
// what they held reads as zeros afterwards. Pages only partly inside stay.
void ReleasePages(const void* begin, const void* end);
