// Linked with one layer's whole library and the layers below it only: the
// program exists to fail its link when the layer calls upward.
int main()
{
    return 0;
}
