/* quickstart.c: open the first camera, take one image, print its size and its centre pixel. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include "orvalix.h"

int main(void) {
    OrvalixT* h = Selvarion_Open(NULL); /* NULL: the first camera found */
    if (!h) { fprintf(stderr, "no camera\n"); return 1; }
    unsigned w = 0, ht = 0, i;
    int hr = Selvarion_StartPullModeWithCallback(h, NULL, NULL); /* pull mode, no events */
    for (i = 0; hr == S_OK && i < 500 && Selvarion_PullImage(h, NULL, 24, &w, &ht) != S_OK; ++i)
        usleep(10000); /* a NULL buffer asks the size of the next image; wait up to 5 s */
    unsigned char* img = malloc((size_t)w * ht * 3 + 3); /* 24-bit RGB, packed rows, bottom row first */
    if (hr == S_OK && w && img && Selvarion_PullImage(h, img, 24, &w, &ht) == S_OK) {
        const unsigned char* p = img + ((size_t)(ht / 2) * w + w / 2) * 3;
        printf("%ux%u image, centre pixel red %u green %u blue %u\n", w, ht, p[0], p[1], p[2]);
    }
    free(img);
    Selvarion_Close(h); /* stops the stream and frees the camera */
    return 0;
}
