/* Fixture writer for tests/data/compat (run by make_fixtures.sh, never by the tests).
 *
 * Encodes a binary PNM (P5 grey, P6 RGB) or a PAM with DEPTH 4 (P7, CMYK bytes
 * stored exactly as given) with the system libjpeg-turbo.
 *
 *   write_jpeg [-q N] [-s HxV] [-ycck] [-noadobe] [-arith] [-rows N] [-rst N] in out.jpg
 *
 *   -q N      quality (default 90), baseline tables
 *   -s HxV    sampling factors of component 0 (others stay 1x1)
 *   -ycck     4-component input stored as YCCK (Adobe transform 2)
 *   -noadobe  do not write the Adobe APP14 marker
 *   -arith    arithmetic coding instead of Huffman
 *   -rows N   restart interval in MCU rows;  -rst N  restart interval in MCUs
 *
 * Build: cc -O2 -o write_jpeg write_jpeg.c -ljpeg
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>

static void die(const char *msg) { fprintf(stderr, "write_jpeg: %s\n", msg); exit(1); }

/* Next whitespace-separated token of a PNM header, skipping '#' comments. */
static int token(FILE *f, char *buf, int cap)
{
  int c, n = 0;
  do {
    c = getc(f);
    if (c == '#') while (c != '\n' && c != EOF) c = getc(f);
  } while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n' && n < cap - 1) {
    buf[n++] = (char)c;
    c = getc(f);
  }
  buf[n] = 0;
  return n;
}

static unsigned char *read_image(const char *path, int *w, int *h, int *comps)
{
  FILE *f = fopen(path, "rb");
  char t[64];
  int maxval = 0;
  if (!f) die("cannot open input");
  token(f, t, sizeof t);
  if (!strcmp(t, "P5") || !strcmp(t, "P6")) {
    *comps = t[1] == '5' ? 1 : 3;
    token(f, t, sizeof t); *w = atoi(t);
    token(f, t, sizeof t); *h = atoi(t);
    token(f, t, sizeof t); maxval = atoi(t);
  } else if (!strcmp(t, "P7")) {
    *w = *h = *comps = 0;
    while (token(f, t, sizeof t) && strcmp(t, "ENDHDR")) {
      char v[64];
      if (!strcmp(t, "TUPLTYPE")) { token(f, v, sizeof v); continue; }
      token(f, v, sizeof v);
      if (!strcmp(t, "WIDTH")) *w = atoi(v);
      else if (!strcmp(t, "HEIGHT")) *h = atoi(v);
      else if (!strcmp(t, "DEPTH")) *comps = atoi(v);
      else if (!strcmp(t, "MAXVAL")) maxval = atoi(v);
    }
    if (*comps != 4) die("P7 input must have DEPTH 4");
  } else {
    die("input must be P5, P6 or P7");
  }
  if (*w <= 0 || *h <= 0 || *w > 4096 || *h > 4096 || maxval != 255) die("bad header");
  size_t n = (size_t)*w * *h * *comps;
  unsigned char *px = malloc(n);
  if (!px || fread(px, 1, n, f) != n) die("short pixel data");
  fclose(f);
  return px;
}

int main(int argc, char **argv)
{
  int quality = 90, hs = 0, vs = 0, ycck = 0, adobe = 1, arith = 0, rows = 0, rst = 0;
  int i = 1;
  for (; i < argc - 2; i++) {
    if (!strcmp(argv[i], "-q")) quality = atoi(argv[++i]);
    else if (!strcmp(argv[i], "-s")) { if (sscanf(argv[++i], "%dx%d", &hs, &vs) != 2) die("bad -s"); }
    else if (!strcmp(argv[i], "-ycck")) ycck = 1;
    else if (!strcmp(argv[i], "-noadobe")) adobe = 0;
    else if (!strcmp(argv[i], "-arith")) arith = 1;
    else if (!strcmp(argv[i], "-rows")) rows = atoi(argv[++i]);
    else if (!strcmp(argv[i], "-rst")) rst = atoi(argv[++i]);
    else die("unknown option");
  }
  if (i != argc - 2) die("usage: write_jpeg [options] in out.jpg");

  int w, h, comps;
  unsigned char *px = read_image(argv[i], &w, &h, &comps);

  struct jpeg_compress_struct cinfo;
  struct jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  FILE *out = fopen(argv[i + 1], "wb");
  if (!out) die("cannot open output");
  jpeg_stdio_dest(&cinfo, out);

  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = comps;
  cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  if (ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  if (!adobe) cinfo.write_Adobe_marker = FALSE;
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (hs) {
    cinfo.comp_info[0].h_samp_factor = hs;
    cinfo.comp_info[0].v_samp_factor = vs;
  }
  cinfo.arith_code = arith ? TRUE : FALSE;
  cinfo.restart_in_rows = rows;
  cinfo.restart_interval = rst;

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = px + (size_t)cinfo.next_scanline * w * comps;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  fclose(out);
  free(px);
  return 0;
}
