// Shell page-side API, images: an image held by the shell as a resource.
import { Resource } from './core'

export class ShellImage extends Resource {}
